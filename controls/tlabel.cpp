/*
 * Draws a caption on a filled background, sizes the label to that text and turns a left click into
 * Click(). Changes of caption, word wrap and font go through adjustSizeToCaption(), which measures
 * with textSize(); painting uses the same flags, so that measured and drawn lines agree. Caption
 * and wrap changes also compare shownText() before and after, so that assistive tools hear of a
 * change when the visible text differs.
 */
#include "tlabel.h"

#include "accessibilityfactory.h"
#include "tapplication.h"

#include <QAccessible>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <climits>

namespace {

constexpr int kCommonFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic;
constexpr int kOneLineFlags = kCommonFlags | Qt::TextSingleLine;
constexpr int kWrapFlags = kCommonFlags | Qt::TextWordWrap;

// Every carriage return starts a new line (a CR LF pair counts as one line break).
QString withLineBreaks(QString text)
{
    // Pairs go first: otherwise "a\r\nb" would end up with two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Rounds down for negative values too, where plain division rounds towards zero: -3 gives -2, not
// -1.
int floorHalf(int value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

// What painting with Qt::TextShowMnemonic shows: "&" is dropped and the next character shown
// as it is ("&&" shows one "&"); a lone "&" at the end is not shown.
QString withoutMnemonicMarks(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    // For example "a&&b&" gives "a&b": the first "&" is skipped and the second copied, and the
    // last one ends the loop.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            ++i;
            if (i == text.size())
                break;
        }
        shown += text[i];
    }
    return shown;
}

} // namespace

TLabel::TLabel(QWidget *parent) : QWidget(parent)
{
    installControlsAccessibility();
    // Qt does not clear the background for this widget, so paintEvent() has to fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Labels lie beneath their parent's other controls and above the labels made before them.
    if (parent) {
        // children() runs from the bottom of the stack to the top, so the first sibling that is no
        // label is the lowest one. Going right under it leaves earlier labels below; with no such
        // sibling the new label stays on top.
        for (QObject *sibling : parent->children()) {
            auto *widget = qobject_cast<QWidget *>(sibling);
            if (widget && widget != this && !widget->isWindow()
                && !qobject_cast<TLabel *>(widget)) {
                stackUnder(widget);
                break;
            }
        }
    }
    adjustSizeToCaption();
}

QString TLabel::Caption() const { return m_caption; }

void TLabel::setCaption(const QString &caption)
{
    // Setting the same text again changes nothing, the size included.
    if (caption == m_caption)
        return;
    // Has to be taken before m_caption changes, as shownText() reads the member.
    const QString shownBefore = shownText();
    m_caption = caption;
    adjustSizeToCaption();
    update();
    announceCaptionChange(shownBefore);
}

QString TLabel::shownText() const
{
    const QString shown = withoutMnemonicMarks(m_caption);
    return m_wordWrap ? withLineBreaks(shown) : shown;
}

QWidget *TLabel::labelledControl() const { return m_labelledControl; }

void TLabel::setLabelledControl(QWidget *control) { m_labelledControl = control; }

void TLabel::announceCaptionChange(const QString &shownBefore)
{
    const QString shown = shownText();
    // Going from "Save" to "&Save" shows the same text, so nothing is announced.
    if (shown == shownBefore)
        return;
    // The caption is the label's accessible name unless one was set.
    if (accessibleName().isEmpty()) {
        QAccessibleEvent nameChanged(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&nameChanged);
    }
    // The whole text is reported as replaced, from position 0.
    QAccessibleTextUpdateEvent textChanged(this, 0, shownBefore, shown);
    QAccessible::updateAccessibility(&textChanged);
}

bool TLabel::WordWrap() const { return m_wordWrap; }

void TLabel::setWordWrap(bool wrap)
{
    if (wrap == m_wordWrap)
        return;
    const QString shownBefore = shownText();
    m_wordWrap = wrap;
    adjustSizeToCaption();
    update();
    announceCaptionChange(shownBefore);
}

QColor TLabel::Color() const
{
    // Without a valid colour of its own the label follows the palette, so setting an invalid
    // colour undoes an earlier one.
    return m_color.isValid() ? m_color : palette().color(QPalette::Window);
}

void TLabel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void TLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        adjustSizeToCaption();
    QWidget::changeEvent(event);
}

void TLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Color());
    painter.setPen(palette().color(QPalette::WindowText));
    if (m_wordWrap) {
        const QString text = withLineBreaks(m_caption);
        const int textHeight = textSize(width()).height();
        // Wrapped text is centred vertically, and top is negative when the label is too low for
        // it: text 40 high in a height of 33 starts at -4, losing 4 pixels above and 3 below.
        const int top = floorHalf(height() - textHeight);
        painter.drawText(QRect(0, top, width(), textHeight), kWrapFlags, text);
    } else {
        painter.drawText(rect(), kOneLineFlags, m_caption);
    }
}

void TLabel::mousePressEvent(QMouseEvent *event)
{
    // Take the press so that its release comes back here.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void TLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // The press grabbed the mouse, so the release arrives even from outside the label; there it is
    // no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        RunHandler([this] { emit Click(); });
        return;
    }
    event->ignore();
}

QSize TLabel::textSize(int width) const
{
    const QFontMetrics metrics = fontMetrics();
    // An empty caption is measured as one space, which keeps the label one line high.
    if (m_caption.isEmpty())
        return metrics.size(kOneLineFlags, QStringLiteral(" "));
    if (!m_wordWrap)
        return metrics.size(kOneLineFlags, m_caption);
    // The width is at least 1 for a label with no width yet, and the height is practically
    // unlimited, so the wrapped text alone decides the result.
    return metrics.boundingRect(QRect(0, 0, qMax(width, 1), INT_MAX / 2), kWrapFlags,
                                withLineBreaks(m_caption))
        .size();
}

void TLabel::adjustSizeToCaption()
{
    // With word wrap the present width is the wrapping width, and the label then takes the width
    // of the measured text. A later caption therefore wraps at that width, which may be narrower
    // than the one set before.
    resize(textSize(width()));
}
