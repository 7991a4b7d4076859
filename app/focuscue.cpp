#include "focuscue.h"

#include <QFocusEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QWidget>

FocusCue::FocusCue(QWidget *window)
    : QObject(window)
    , frame(new QFocusFrame(window))
{
    frame->setObjectName(QStringLiteral("focusCue"));
    frame->hide();
}

void FocusCue::add(QWidget *widget)
{
    widget->setFocusPolicy(Qt::TabFocus);
    widget->installEventFilter(this);
}

void FocusCue::addItems(QWidget *group, const QList<QWidget *> &groupItems)
{
    items.insert(group, groupItems);
    for (QWidget *item : groupItems) {
        // Not in the Tab order, which goes from group to group. A click
        // focuses an item too, with no cue, as it does nothing else.
        item->setFocusPolicy(Qt::ClickFocus);
        item->installEventFilter(this);
        items.insert(item, groupItems);
    }
}

bool FocusCue::walk(QWidget *from, int key)
{
    const auto found = items.constFind(from);
    if (found == items.constEnd() || found->isEmpty())
        return false;
    const QList<QWidget *> &walked = *found;
    const qsizetype at = walked.indexOf(from); // -1: the group itself
    QWidget *to = nullptr;
    switch (key) {
    case Qt::Key_Down:
    case Qt::Key_Right:
        to = walked.value(at + 1);
        break;
    case Qt::Key_Up:
    case Qt::Key_Left:
        to = at > 0 ? walked.at(at - 1) : (at == 0 ? from->parentWidget() : nullptr);
        break;
    case Qt::Key_Home:
        to = walked.constFirst();
        break;
    case Qt::Key_End:
        to = walked.constLast();
        break;
    default:
        return false;
    }
    // At either end the key does nothing, and is used up all the same.
    if (to && to != from)
        to->setFocus(Qt::ShortcutFocusReason);
    return true;
}

bool FocusCue::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        return walk(static_cast<QWidget *>(watched), key->key());
    }
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    if (event->type() == QEvent::FocusIn) {
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            keyboardFocus = widget;
            break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
            // Back in the window, or out of a menu: shown again only where
            // the keyboard had put it.
            break;
        default:
            keyboardFocus.clear();
            break;
        }
        frame->setWidget(keyboardFocus == widget ? widget : nullptr);
        return false;
    }
    // Focus out. A menu opened over the window keeps the cue.
    if (reason == Qt::PopupFocusReason)
        return false;
    frame->setWidget(nullptr);
    // An inactive window shows no cue, but gets it back with its focus.
    if (reason != Qt::ActiveWindowFocusReason)
        keyboardFocus.clear();
    return false;
}
