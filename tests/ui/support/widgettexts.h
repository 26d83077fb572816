#pragma once

#include <QStringList>

class QWidget;

// Every non-empty text shown in the widget tree below `root`: its window title,
// labels, buttons, group and tab titles, combo box and list items, table
// headers and cells, chart titles, axis titles and series names. With
// visibleOnly, widgets hidden within root (a removed tab page) are skipped.
QStringList WidgetTexts(QWidget *root, bool visibleOnly);
