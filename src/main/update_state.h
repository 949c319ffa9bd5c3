// The state of the tray's update item and the text and enabled flag it shows
// in each state.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "update/found_update.h"

namespace app {

struct UpdateState {
    struct Idle {};
    struct Checking {};
    struct UpToDate {};
    // The update the feed offers.
    struct Available {
        update::FoundUpdate update;
    };
    // The version being downloaded.
    struct Downloading {
        std::string version;
    };
    // The version being installed.
    struct Installing {
        std::string version;
    };
    struct Failed {};

    std::variant<Idle, Checking, UpToDate, Available, Downloading, Installing, Failed> value;

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }

    // The item's text and whether it can be clicked:
    //   Idle         "Check for updates"                   enabled
    //   Checking     "Checking for updates…"               disabled
    //   UpToDate     "No update available. Check again"    enabled
    //   Available    "Update to {version} and restart"     enabled
    //   Downloading  "Downloading {version}…"              disabled
    //   Installing   "Installing {version}…"               disabled
    //   Failed       "Update failed. Try again"            enabled
    std::pair<std::string, bool> menu_item() const;
};

}  // namespace app
