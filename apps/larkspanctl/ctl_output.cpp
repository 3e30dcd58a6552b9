/*
 * Shows SCtlTable rows either as JSON objects keyed by table.keys or as left-aligned text columns
 * under table.headers. CellText turns each JSON cell into the text people see, and PrintJson
 * writes any array or object.
 */
#include "ctl_output.h"

#include "ctl_context.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

QString CellText(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    if (value.isDouble())
        return QString::number(value.toInteger());
    return value.toString();
}

void PrintJson(const QJsonValue& value)
{
    // Any value that is not an array is written as an object, and toObject on a string or a number
    // gives an empty "{}".
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray())
                                                   : QJsonDocument(value.toObject());
    std::fputs(document.toJson(QJsonDocument::Indented).constData(), stdout);
}

void PrintTable(const SCtlTable& table, bool json)
{
    if (json) {
        QJsonArray rows;
        for (const QList<QJsonValue>& row : table.rows) {
            QJsonObject object;
            // Cells pair with keys by position: cells past the last key are dropped, and an empty
            // keys list gives empty objects.
            for (qsizetype i = 0; i < table.keys.size() && i < row.size(); ++i)
                object.insert(table.keys[i], row[i]);
            rows.append(object);
        }
        PrintJson(rows);
        return;
    }
    // Each column is as wide as its header or its widest cell. Every column but the last is padded
    // to that width plus 2 spaces, and the last is not padded, so lines end without blanks.
    QList<qsizetype> widths;
    for (const QString& header : table.headers)
        widths.append(header.size());
    for (const QList<QJsonValue>& row : table.rows) {
        for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], CellText(row[i]).size());
    }
    auto line = [&](const QStringList& cells) {
        QString text;
        for (qsizetype i = 0; i < cells.size(); ++i)
            text += i + 1 < cells.size() ? cells[i].leftJustified(widths[i] + 2) : cells[i];
        PrintLine(text);
    };
    line(table.headers);
    for (const QList<QJsonValue>& row : table.rows) {
        QStringList cells;
        for (const QJsonValue& value : row)
            cells.append(CellText(value));
        line(cells);
    }
}
