import QtQuick
import Zephrilon.Design

// A spring given as a response (the period of the undamped oscillation, in seconds) and a
// damping fraction (1 settles without overshoot).
//
// Qt advances a SpringAnimation in 16 ms steps: velocity += spring * distance - damping * velocity,
// then position += velocity * 0.016. That is the semi-implicit Euler step of
// x'' = k * distance - c * x' with spring = 0.016 k and damping = 0.016 c, and a response R with
// damping fraction z gives k = (2 pi / R)^2 and c = 4 pi z / R (unit mass).
SpringAnimation {
    property real response: 0.5
    property real dampingFraction: 0.825

    spring: 0.016 * Math.pow(2 * Math.PI / response, 2)
    damping: 0.016 * 4 * Math.PI * dampingFraction / response
    epsilon: 0.001
}
