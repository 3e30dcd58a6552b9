// Column widths of the console's report lists.
#pragma once

class QTreeWidget;

// Each column as wide as the larger of its header and its widest text, at least 10 pixels,
// with a little air after the text. A last column that stretches is left to fill the rest.
void FitColumns(QTreeWidget* list);
