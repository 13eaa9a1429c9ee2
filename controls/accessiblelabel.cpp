#include "accessiblelabel.h"

#include "tlabel.h"

AccessibleLabel::AccessibleLabel(TLabel *label) : QAccessibleWidget(label, QAccessible::StaticText)
{
}

TLabel *AccessibleLabel::label() const { return static_cast<TLabel *>(widget()); }

QString AccessibleLabel::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name && label()->accessibleName().isEmpty())
        return label()->shownText();
    return QAccessibleWidget::text(t);
}

QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
AccessibleLabel::relations(QAccessible::Relation match) const
{
    auto related = QAccessibleWidget::relations(match);
    if (match & QAccessible::Labelled) {
        // The pair reads "that control is labelled by this label": label-for, to AT-SPI.
        QWidget *control = label()->labelledControl();
        if (QAccessibleInterface *named = QAccessible::queryAccessibleInterface(control))
            related.append({named, QAccessible::Labelled});
    }
    return related;
}

void *AccessibleLabel::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

// Nothing can be selected in a label and it has no caret.
void AccessibleLabel::selection(int, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

int AccessibleLabel::selectionCount() const { return 0; }
void AccessibleLabel::addSelection(int, int) {}
void AccessibleLabel::removeSelection(int) {}
void AccessibleLabel::setSelection(int, int, int) {}
int AccessibleLabel::cursorPosition() const { return 0; }
void AccessibleLabel::setCursorPosition(int) {}

QString AccessibleLabel::text(int startOffset, int endOffset) const
{
    const QString shown = label()->shownText();
    startOffset = qBound(0, startOffset, int(shown.size()));
    // -1 as the end asks for everything to the end of the text.
    if (endOffset < 0 || endOffset > shown.size())
        endOffset = int(shown.size());
    return shown.mid(startOffset, qMax(endOffset - startOffset, 0));
}

int AccessibleLabel::characterCount() const { return int(label()->shownText().size()); }

// Where single characters stand is not worked out: the label paints its text in one piece.
QRect AccessibleLabel::characterRect(int) const { return {}; }
int AccessibleLabel::offsetAtPoint(const QPoint &) const { return -1; }

// The whole label is always in view of its own area; there is nothing to scroll.
void AccessibleLabel::scrollToSubstring(int, int) {}

QString AccessibleLabel::attributes(int, int *startOffset, int *endOffset) const
{
    // One run of plain text without attributes.
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
