#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A label that behaves like a classic desktop label rather than QLabel:
// - it takes the size of its text whenever the text changes (one line; an empty label is one
//   space wide), or, with word wrap, the size of the text laid out at its current width;
// - it fills its whole area in its colour before painting the text, so a label created later
//   covers an earlier one where they overlap;
// - "&" marks the next character (underlined, the "&" itself not shown); "&&" shows one "&";
// - it lies beneath its parent's other controls (lists, buttons), as if painted on the parent.
// The text is always plain text, never rich text. The label also takes its size anew when its
// font or its word-wrap setting changes; setting the same text again changes nothing.
class TLabel : public QWidget
{
    Q_OBJECT
public:
    explicit TLabel(QWidget *parent = nullptr);

    QString Caption() const;
    void setCaption(const QString &caption);

    // Wrapped labels break lines between words at their width, start a new line at every
    // carriage return, and centre the text vertically (top offset rounded down). Changing the
    // width alone keeps the height.
    bool WordWrap() const;
    void setWordWrap(bool wrap);

    // The fill colour; by default the parent window's background colour.
    QColor Color() const;
    void setColor(const QColor &color);

signals:
    void Click();

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // The size of the text laid out at the given width (one line unless wrapped); an empty
    // text is one space wide and one line high.
    QSize textSize(int width) const;
    void adjustSizeToCaption();

    QString m_caption;
    bool m_wordWrap = false;
    QColor m_color;
};
