#pragma once

#include <QWidget>

// Says a line to a screen reader without taking the focus: a notification
// with no size, so nothing of it is drawn. Each announce() shows it anew,
// and a screen reader speaks a notification as it appears, whatever has
// the focus. Qt 6.4 has no announcement event of its own.
class Announcer : public QWidget
{
    Q_OBJECT

public:
    explicit Announcer(QWidget *parent);

    void announce(const QString &text);
    QString lastAnnouncement() const { return accessibleName(); }
};
