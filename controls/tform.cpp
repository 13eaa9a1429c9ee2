/*
 * Keeps a scrolling window's content area as large as its visible controls need, and places the
 * window by its outer frame. The content area and the widgets added to it report to eventFilter(),
 * which has updateExtent() measure them again; the scroll area takes its bar ranges from the
 * resulting size. A frame geometry is kept in m_frame and tried at once, then again from event()
 * until the window's real margins are known.
 */
#include "tform.h"

#include "accessibilityfactory.h"
#include "formclient.h"

#include <QChildEvent>
#include <QEvent>
#include <QScrollBar>

TForm::TForm(QWidget *parent) : QScrollArea(parent)
{
    installControlsAccessibility();
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // updateExtent() sets the client's size; a resizable widget would be stretched to the viewport
    // instead.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    horizontalScrollBar()->setSingleStep(kScrollStep);
    verticalScrollBar()->setSingleStep(kScrollStep);

    // The button face as background, behind the controls and around them.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);

    auto *area = new FormClient;
    area->setBackgroundRole(QPalette::Window);
    area->setAutoFillBackground(true);
    // The filter goes on while the area has no children, so no control is added unnoticed.
    // setWidget() then takes ownership of the area.
    area->installEventFilter(this);
    setWidget(area);
    updateExtent();
}

QWidget *TForm::client() const { return widget(); }

void TForm::setFrameGeometry(int left, int top, int width, int height)
{
    m_frame = QRect(left, top, width, height);
    m_framePending = true;
    applyFrameGeometry();
}

void TForm::applyFrameGeometry()
{
    // The frame's margins are known once the window system has framed the window; until then
    // the frame is taken to be the client area, and the size is corrected when they are known.
    const QMargins margins = frameMargins();
    const int frameWidth = margins.left() + margins.right();
    const int frameHeight = margins.top() + margins.bottom();
    move(m_frame.topLeft());
    resize(qMax(m_frame.width() - frameWidth, 0), qMax(m_frame.height() - frameHeight, 0));
    if (isVisible() && !margins.isNull())
        m_framePending = false;
}

QMargins TForm::frameMargins() const
{
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    // QRect::right() and bottom() lie one pixel inside the true edge, but on both rectangles, so
    // the difference is exact: a frame at x 100, 208 wide, around an inner area at 104, 200 wide,
    // gives 307 - 303 = 4.
    return {inner.left() - frame.left(), inner.top() - frame.top(),
            frame.right() - inner.right(), frame.bottom() - inner.bottom()};
}

QList<QWidget *> TForm::readingOrder() const
{
    QList<QWidget *> controls;
    // Controls deleted since the order was set have become null and are left out.
    for (const QPointer<QWidget> &control : m_readingOrder) {
        if (control)
            controls.append(control);
    }
    return controls;
}

void TForm::setReadingOrder(const QList<QWidget *> &controls)
{
    m_readingOrder.clear();
    for (QWidget *control : controls)
        m_readingOrder.append(control);
}

bool TForm::event(QEvent *event)
{
    const bool result = QScrollArea::event(event);
    if (event->type() == QEvent::Show)
        updateExtent();
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        // While maximized or full screen the request stays pending, and the change back to a
        // normal window applies it.
        if (m_framePending && isVisible() && !isMaximized() && !isFullScreen()
            && !frameMargins().isNull())
            applyFrameGeometry();
        break;
    default:
        break;
    }
    return result;
}

bool TForm::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *area = widget();
    if (watched == area) {
        if (event->type() == QEvent::ChildAdded) {
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                child->installEventFilter(this);
            updateExtent();
        } else if (event->type() == QEvent::ChildRemoved) {
            updateExtent();
        }
    } else if (watched->parent() == area) {
        // A control moved to another parent keeps this filter, but the parent check above then
        // passes over it.
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            updateExtent();
            break;
        default:
            break;
        }
    }
    // The base class needs these events too: it renews the scroll bars when the area resizes.
    return QScrollArea::eventFilter(watched, event);
}

void TForm::updateExtent()
{
    QWidget *area = widget();
    if (!area)
        return;
    int right = 0;
    int bottom = 0;
    for (QObject *object : area->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        // Child windows have screen positions, so they don't count. isHidden() rather than
        // !isVisible() lets controls count before the form itself is shown.
        if (!child || child->isWindow() || child->isHidden())
            continue;
        const QRect box = child->geometry();
        // x + width is the edge just past the control: at x 300 and 100 wide it is 400, where
        // right() would give 399 and cut off the last column.
        right = qMax(right, box.x() + box.width());
        bottom = qMax(bottom, box.y() + box.height());
    }
    // The client reaches the farthest edge of a visible control; the scroll area shows a bar
    // in each direction where that lies beyond what it can show.
    if (area->size() != QSize(right, bottom))
        area->resize(right, bottom);
}
