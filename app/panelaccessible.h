#pragma once

#include <QAccessibleWidget>

class QLabel;

// A panel ("Übersicht", "Datenvolumen") for assistive technology: a group
// named by its title whose children are its values alone, and described by
// all of them in screen order ("Benutzer, ich. Status, Connected. ..."), so
// that a screen reader reads every value when the panel gets the focus and
// when asked where it is. Its caption labels are part of the values' names,
// and its divider lines are drawing. It stands for every group box of the
// window.
//
// The description is built when asked; no event tells of its change, so a
// focused panel never reads itself again with each report.
class PanelAccessible : public QAccessibleWidget
{
public:
    explicit PanelAccessible(QWidget *panel);

    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    // Its title names the group, not each value inside it.
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match = QAccessible::AllRelations) const override;

    // The labels that stand for the panel's values, in the order of the
    // panel's children.
    static QList<QLabel *> values(const QWidget *panel);

    // Marks the panel's values as stale (the reports stopped) or current.
    static void setStale(QWidget *panel, bool stale);
    static bool isStale(const QWidget *panel);
    // The word read before the values of a stale panel.
    static QString staleText();
};
