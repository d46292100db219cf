#pragma once

#include <QRect>

class QWidget;

// A window's Zoom: it toggles between the standard frame (the size the
// content wants) and the frame the user gave the window. Zooming a window
// that is not at its standard frame keeps its frame as the user's and takes
// the standard one; zooming it again puts the user's frame back. A window
// whose own frame already is the standard one stays as it is.
class ZEBWindowZoom
{
public:
    // True when the window's frame changed.
    static bool zoom(QWidget *window, const QRect &standardFrame);
    // Whether the window has the standard frame's size (the standard frame
    // keeps the window's top-left corner, so the size tells).
    static bool isAtStandardFrame(const QWidget *window, const QRect &standardFrame);
    // The frame the next Zoom puts back; empty while none is kept.
    static QRect userFrame(const QWidget *window);
};
