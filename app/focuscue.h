#pragma once

#include <QObject>
#include <QPointer>

class QFocusFrame;
class QWidget;

// Lets the keyboard reach widgets that take no input of their own (the
// charts, the panels) and shows which one has it, with the style's focus
// frame around it. The frame appears only for focus that came by the
// keyboard (Tab, Backtab) and while the window is active: the focus that
// Qt hands the first of them when the window opens, or a click, shows
// nothing, so the window looks as it always did until Tab is pressed.
class FocusCue : public QObject
{
    Q_OBJECT

public:
    explicit FocusCue(QWidget *window);

    // Puts `widget` into the Tab order, after the ones added before it.
    void add(QWidget *widget);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QFocusFrame *frame = nullptr;    // child of the window; hidden without a widget
    QPointer<QWidget> keyboardFocus; // reached by the keyboard and not left since
};
