#pragma once

#include <QColor>
#include <QPointer>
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
// Assistive tools read it as static text whose name and text are the caption as shown, and
// are told whenever the caption changes.
class TLabel : public QWidget
{
    Q_OBJECT
public:
    explicit TLabel(QWidget *parent = nullptr);

    QString Caption() const;
    void setCaption(const QString &caption);

    // The caption as the label shows it: "&" marks resolved, and in a wrapped label every
    // carriage return a line break ("\n").
    QString shownText() const;

    // The control this label names for assistive tools (a screen reader reads the label with
    // it). Nothing else changes: no focus, no shortcut.
    QWidget *labelledControl() const;
    void setLabelledControl(QWidget *control);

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
    void announceCaptionChange(const QString &shownBefore);

    QString m_caption;
    QPointer<QWidget> m_labelledControl;
    bool m_wordWrap = false;
    QColor m_color;
};
