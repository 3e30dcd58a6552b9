// How larkspanctl shows lists: aligned columns under a header for people, or with --json an
// array of objects (one per row, keyed by the column names) for scripts.
#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

struct SCtlTable
{
    QStringList headers;   // shown to people
    QStringList keys;      // the JSON names of the columns
    QList<QList<QJsonValue>> rows;
};

// Prints the table as columns, or as JSON; nothing but the header for an empty table.
void PrintTable(const SCtlTable& table, bool json);
// Prints a JSON value, indented, with a final line end.
void PrintJson(const QJsonValue& value);
// The text a cell shows people.
QString CellText(const QJsonValue& value);
