// The application's one instance per desktop session: a GApplication that owns the bus
// name com.tolva.app. The first start keeps it and hears later starts and the
// "capture" action (`gapplication action com.tolva.app capture`); a later start asks the
// first one to come to the front and ends.
#pragma once

#include <memory>

#include "platform/app_instance.h"

namespace tolva::platform::gtk {

class GtkInstance final : public AppInstance {
 public:
  enum class Claim {
    Owner,       // this process owns the name and serves requests
    HandedOver,  // another process owns it and was asked to come forward: end this one
    Alone,       // no bus, or an automated run beside a running instance: go on unreachable
  };

  // After the toolkit is initialised. `automation`: a run driven by WebDriver never hands
  // over (the driver needs its own process), it goes on alone instead.
  static std::unique_ptr<GtkInstance> claim(bool automation);
  ~GtkInstance() override;

  Claim result() const;
  void serve(Requests requests) override;

  struct State;

 private:
  explicit GtkInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tolva::platform::gtk
