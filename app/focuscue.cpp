#include "focuscue.h"

#include <QFocusEvent>
#include <QFocusFrame>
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

bool FocusCue::eventFilter(QObject *watched, QEvent *event)
{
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
