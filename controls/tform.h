#pragma once

#include <QScrollArea>

// A top-level window whose client area scrolls its content, the way classic desktop forms do:
// controls sit at fixed pixel positions on client(); whenever a visible control's right or
// bottom edge lies beyond the client area, a scroll bar for that direction appears, reaching
// exactly the farthest such edge; hidden controls do not count. The range is worked out again
// whenever a control moves, resizes, is shown or hidden, and when the window resizes. One arrow
// step scrolls 8 pixels. Resizing the window never moves or resizes a control.
class TForm : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int kScrollStep = 8;

    explicit TForm(QWidget *parent = nullptr);

    // The widget that controls are placed on; (0, 0) is the client area's top left corner.
    QWidget *client() const;

    // Geometry of the outer frame (caption bar and borders included), in screen pixels. Before
    // the window is shown the frame is not known yet; the form applies it once it is.
    void setFrameGeometry(int left, int top, int width, int height);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateExtent();
    void applyFrameGeometry();
    QMargins frameMargins() const;

    QRect m_frame;
    bool m_framePending = false;
};
