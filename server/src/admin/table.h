// Plain text tables for people: columns padded to their widest cell, numbers
// right-aligned, two spaces between columns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::server::admin {

class Table {
 public:
  struct Column {
    std::string heading;
    bool numeric = false;
  };
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

  // Cells beyond the columns are dropped; missing ones are blank.
  void add(std::vector<std::string> cells);
  bool empty() const { return rows_.empty(); }
  std::string render() const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// Stored text (names come from sign-in providers) with control characters replaced,
// so that a name cannot move the cursor or recolour the terminal.
std::string printable(std::string_view text);

}  // namespace tolva::server::admin
