import QtQuick
import Zephrilon.Design

// The background of every window and sheet: the plain window colour under a faint accent tint
// that fades from the top-leading corner to the bottom-trailing one.
Rectangle {
    color: Theme.windowBackground

    DiagonalGradient {
        anchors.fill: parent
        startColor: Theme.withOpacity(Theme.accent, 0.07)
        endColor: Theme.withOpacity(Theme.accent, 0.015)
    }
}
