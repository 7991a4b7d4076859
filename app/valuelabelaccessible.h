#pragma once

#include <QAccessibleWidget>

class QLabel;

// A panel value for assistive technology: one item read as its caption and
// the text it shows ("Signal, -75 dBm"), the text alone as its value, and
// described by its place in the panel ("7 von 13"), as stale first while
// its panel is.
// Qt's own interface for a label makes its text the name, which left a
// screen reader with a bare number; the caption labels beside it are hidden
// from assistive technology (see PanelAccessible), so that no caption is
// heard twice. It is an item, not a label: a screen reader reads the labels
// of a focused panel only when their names have three words or more, so a
// value like "Status, Connected" went unheard; the panel's description
// carries them all instead (see PanelAccessible).
//
// It applies to every label that was given an accessible name of its own:
// the form gives one to each value label, its caption, and to no other.
class ValueLabelAccessible : public QAccessibleWidget
{
public:
    explicit ValueLabelAccessible(QLabel *label);

    // Makes such labels, and the panels holding them, use these interfaces;
    // more calls do nothing.
    static void install();

    // Sets the label's text and tells assistive technology of the new
    // reading, unless the label has the focus. Qt says nothing when the
    // text of a label with an accessible name changes, so a screen reader
    // would keep the old value.
    static void show(QLabel *label, const QString &text);

    QString text(QAccessible::Text t) const override;
    // Its name holds its captions: no relation to the panel around it.
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match = QAccessible::AllRelations) const override;

private:
    const QLabel *label() const;
};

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
};
