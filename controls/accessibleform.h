#pragma once

#include <QAccessibleWidget>

class TForm;

// What assistive tools read of a TForm: a window (a "frame" to AT-SPI) named by its title,
// whose children are its client area and whichever scroll bars are showing.
class AccessibleForm : public QAccessibleWidget
{
public:
    explicit AccessibleForm(TForm *form);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

private:
    QWidgetList shownChildren() const;
};
