#pragma once

#include <QUrl>
#include <functional>

namespace zephrilon {

// Stands where a software-update framework would. The desktop's package tools install new
// versions, so checking for updates opens the product's download page in the browser. Which
// page, if any, is asked each time: the address is a setting, not built in.
class Updater {
public:
    explicit Updater(std::function<QUrl()> downloadPage);

    // Whether there is a page to open.
    bool canCheckForUpdates() const;
    // Opens the page with the desktop's handler; nothing without one.
    void checkForUpdates() const;

private:
    std::function<QUrl()> downloadPage_;
};

}  // namespace zephrilon
