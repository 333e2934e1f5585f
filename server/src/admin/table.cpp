/*
 * Collects rows and lays them out only when render() is called, because a column's width depends
 * on its widest cell. Cells go through printable() as they are added, so the text measured is the
 * text printed; headings are printed as given.
 */
#include "admin/table.h"

#include <algorithm>

namespace tolva::server::admin {
namespace {

// Characters, not bytes: UTF-8 continuation bytes take no column.
std::size_t width(std::string_view text) {
  // The top two bits of a continuation byte are 10, so "é" (C3 A9) counts as one character.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

void Table::add(std::vector<std::string> cells) {
  // Gives each row exactly one cell per column, which lets render() use a cell's position as an
  // index into widths and columns_.
  cells.resize(columns_.size());
  for (auto& cell : cells) cell = printable(cell);
  rows_.push_back(std::move(cells));
}

std::string Table::render() const {
  std::vector<std::size_t> widths;
  for (const auto& column : columns_) widths.push_back(width(column.heading));
  for (const auto& row : rows_) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
  }
  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // Can't wrap below zero, since widths[i] is the maximum over these same cells and headings.
      const std::string padding(widths[i] - width(cells[i]), ' ');
      if (i > 0) text += "  ";
      text += columns_[i].numeric ? padding + cells[i] : cells[i] + padding;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  };
  std::vector<std::string> headings;
  for (const auto& column : columns_) headings.push_back(column.heading);
  line(headings);
  for (const auto& row : rows_) line(row);
  return out;
}

std::string printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (c1) ++i;  // U+0080..U+009F, which some terminals also obey
    out.push_back(byte < 0x20 || byte == 0x7F || c1 ? '?' : text[i]);
  }
  return out;
}

}  // namespace tolva::server::admin
