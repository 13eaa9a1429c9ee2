/*
 * Presents a form's controls to assistive tools, those in its reading order first. Count, child
 * and index all come from orderedChildren(), which builds the list anew on each call, so they
 * agree only while the controls and their order stay unchanged.
 */
#include "accessibleformclient.h"

#include "formclient.h"
#include "tform.h"

AccessibleFormClient::AccessibleFormClient(FormClient *client)
    : QAccessibleWidget(client, QAccessible::Client)
{
}

QWidgetList AccessibleFormClient::orderedChildren() const
{
    QWidgetList ordered;
    // The client sits in the form's viewport.
    QWidget *viewport = widget()->parentWidget();
    if (auto *form = viewport ? qobject_cast<TForm *>(viewport->parentWidget()) : nullptr) {
        for (QWidget *control : form->readingOrder()) {
            // Null entries and controls that are not direct children of the client are skipped.
            if (control && control->parentWidget() == widget())
                ordered.append(control);
        }
    }
    // Adds what the reading order left out, without repeating a control; hidden ones are included.
    for (QObject *object : widget()->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child && !child->isWindow() && !ordered.contains(child))
            ordered.append(child);
    }
    return ordered;
}

int AccessibleFormClient::childCount() const { return int(orderedChildren().size()); }

QAccessibleInterface *AccessibleFormClient::child(int index) const
{
    // value() gives a null pointer for an index out of range.
    return QAccessible::queryAccessibleInterface(orderedChildren().value(index));
}

int AccessibleFormClient::indexOfChild(const QAccessibleInterface *child) const
{
    return int(orderedChildren().indexOf(qobject_cast<QWidget *>(child->object())));
}
