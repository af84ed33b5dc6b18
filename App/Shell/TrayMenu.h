#pragma once

#include <QMenu>

namespace zephrilon {

class MenuBarViewModel;

// The tray icon's menu (a secondary click), the same content as the panel: the summary as a
// disabled first item, one item per drive with its health, then the quick actions. Its owner
// fills it again each time it opens. Drive names are shown as they are: a menu item's text is
// never markup, and an "&" in a name stays an "&".
class TrayMenu : public QMenu {
    Q_OBJECT
public:
    explicit TrayMenu(MenuBarViewModel& viewModel, QWidget* parent = nullptr);

    // Fills the menu from the view model as it stands.
    void rebuild();

private:
    MenuBarViewModel& viewModel_;
};

}  // namespace zephrilon
