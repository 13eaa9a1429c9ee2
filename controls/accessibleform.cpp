#include "accessibleform.h"

#include "tform.h"

AccessibleForm::AccessibleForm(TForm *form) : QAccessibleWidget(form, QAccessible::Window) {}

// The scroll area's parts: the viewport, and the scroll bars' holders, which stay hidden while
// everything fits and are left out then.
QWidgetList AccessibleForm::shownChildren() const
{
    QWidgetList shown;
    for (QObject *object : widget()->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child && !child->isWindow() && !child->isHidden())
            shown.append(child);
    }
    return shown;
}

int AccessibleForm::childCount() const { return int(shownChildren().size()); }

QAccessibleInterface *AccessibleForm::child(int index) const
{
    return QAccessible::queryAccessibleInterface(shownChildren().value(index));
}

int AccessibleForm::indexOfChild(const QAccessibleInterface *child) const
{
    return int(shownChildren().indexOf(qobject_cast<QWidget *>(child->object())));
}
