#pragma once

#include <QAccessibleWidget>

class FormClient;

// What assistive tools read of a TForm's client area: its controls in the form's reading order
// (TForm::setReadingOrder), then any others in the order they are stacked.
class AccessibleFormClient : public QAccessibleWidget
{
public:
    explicit AccessibleFormClient(FormClient *client);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

private:
    QWidgetList orderedChildren() const;
};
