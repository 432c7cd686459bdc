#pragma once

#include <functional>

class QWidget;

// Runs then once, from the event loop, after the window's first picture has
// been painted on the screen (its first exposure).
void onfirstpicture(QWidget *window, const std::function<void()> &then);
