#pragma once

#include <QList>
#include <QPointer>
#include <QScrollArea>

// A top-level window whose client area scrolls its content, the way classic desktop forms do:
// controls sit at fixed pixel positions on client(); whenever a visible control's right or
// bottom edge lies beyond the client area, a scroll bar for that direction appears, reaching
// exactly the farthest such edge; hidden controls do not count. The range is worked out again
// whenever a control moves, resizes, is shown or hidden, and when the window resizes. One arrow
// step scrolls 8 pixels. Resizing the window never moves or resizes a control.
// Assistive tools read the form as a window named by its title, and its controls in the
// reading order given (by default, the order they are stacked in).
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

    // The order in which assistive tools (a screen reader) meet the client's controls; controls
    // not listed follow in the order they are stacked. Stacking and focus order stay as they are.
    QList<QWidget *> readingOrder() const;
    void setReadingOrder(const QList<QWidget *> &controls);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateExtent();
    void applyFrameGeometry();
    QMargins frameMargins() const;

    QList<QPointer<QWidget>> m_readingOrder;
    QRect m_frame;
    bool m_framePending = false;
};
