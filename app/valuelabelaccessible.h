#pragma once

#include <QAccessibleWidget>

class QLabel;

// A panel value for assistive technology: named by its caption ("Signal"),
// the text it shows ("-75 dBm") as its value. Qt's own interface for a label
// makes its text the name, which would leave a screen reader with a bare
// number and no caption.
//
// It applies to every label that was given an accessible name of its own:
// the form gives one to each value label and to no other.
class ValueLabelAccessible : public QAccessibleWidget
{
public:
    explicit ValueLabelAccessible(QLabel *label);

    // Makes such labels use this interface; more calls do nothing.
    static void install();

    QString text(QAccessible::Text t) const override;
};
