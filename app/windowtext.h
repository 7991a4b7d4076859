#pragma once

#include <QCoreApplication>
#include <QString>

// The texts the window builds in code share the form's translation context,
// so a translator finds every text of the window in one place. Each source
// text is marked with QT_TRANSLATE_NOOP("MainWindow", ...) where it is
// written, so that lupdate finds it.
inline QString windowText(const char *sourceText)
{
    return QCoreApplication::translate("MainWindow", sourceText);
}
