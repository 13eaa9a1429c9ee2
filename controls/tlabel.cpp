#include "tlabel.h"

#include <QPainter>

TLabel::TLabel(QWidget *parent) : QWidget(parent) { adjustSizeToCaption(); }

QString TLabel::Caption() const { return m_caption; }
void TLabel::setCaption(const QString &caption)
{
    m_caption = caption;
    adjustSizeToCaption();
    update();
}
bool TLabel::WordWrap() const { return m_wordWrap; }
void TLabel::setWordWrap(bool wrap) { m_wordWrap = wrap; }
QColor TLabel::Color() const { return m_color; }
void TLabel::setColor(const QColor &color) { m_color = color; update(); }

void TLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, m_caption);
}

void TLabel::mouseReleaseEvent(QMouseEvent *) { emit Click(); }

void TLabel::adjustSizeToCaption()
{
    const QString text = m_caption.isEmpty() ? QStringLiteral(" ") : m_caption;
    resize(fontMetrics().size(Qt::TextShowMnemonic, text));
}
