/*
 * Connects requests from a second start to the running instance's capture and hotkey contexts.
 */
#include "lib/instance_requests.h"

#include "lib/logging.h"

namespace tolva {

// The callbacks keep references, so both contexts must outlive the returned requests.
platform::AppInstance::Requests instance_requests(commands::CaptureContext& capture, hotkey::HotkeyContext& hotkey) {
  return {
      .activate =
          [&capture] {
            log_target("tolva_lib")->info("Started again: bringing the main window to the front");
            commands::bring_main_to_front(capture.shell);
          },
      .capture = [&hotkey] { (void)hotkey::capture_on_request(hotkey); },
  };
}

}  // namespace tolva
