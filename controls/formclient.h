#pragma once

#include <QWidget>

// The area a TForm's controls are placed on, inside the form's viewport. A class of its own so
// that assistive tools can be given the form's reading order for it (AccessibleFormClient).
class FormClient : public QWidget
{
    Q_OBJECT
public:
    explicit FormClient(QWidget *parent = nullptr);
};
