#include "tform.h"

TForm::TForm(QWidget *parent) : QScrollArea(parent)
{
    setWidget(new QWidget);
}

QWidget *TForm::client() const { return widget(); }

void TForm::setFrameGeometry(int left, int top, int width, int height)
{
    setGeometry(left, top, width, height);
}
