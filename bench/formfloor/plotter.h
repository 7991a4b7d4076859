#pragma once

// The start-up floor builds the monitor's form with plain widgets where the
// form has its charts: they take their place in the layout and paint nothing.

#include <QWidget>

using Plotter = QWidget;
