#pragma once

#include <QHash>
#include <QList>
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
    // Lets the arrow keys walk `items` inside `group` (one added before), in
    // the order given: Down or Right from the group to the first, on to the
    // next; Up or Left back, from the first to the group; Home and End. Tab
    // still goes from group to group.
    void addItems(QWidget *group, const QList<QWidget *> &items);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool walk(QWidget *from, int key);

    QFocusFrame *frame = nullptr;                   // child of the window; hidden without a widget
    QHash<const QWidget *, QList<QWidget *>> items; // a group's items, and each item's siblings
    QPointer<QWidget> keyboardFocus;                // reached by the keyboard and not left since
};
