/*
 * Builds the fixed-size About dialog: the program's SVG icon on the left, the bold name and the
 * version line on the right, and OK below.
 */
#include "console/dialogs/about_dlg.h"

#include "console/console_icons.h"
#include "console/product.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 8, 12, 8);
    layout->setHorizontalSpacing(16);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setFixedSize(72, 72);
    // Rendered at the screen's device pixel ratio, so at a ratio of 2 the 72 by 72 label gets a
    // 144 by 144 pixel image.
    icon->setPixmap(ProgramIcon().pixmap(QSize(72, 72), devicePixelRatioF()));
    icon->setAccessibleName(QLatin1String(kProductName));
    layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);

    auto* name = new QLabel(QLatin1String(kProductName), this);
    name->setObjectName(QStringLiteral("aboutName"));
    QFont bold = name->font();
    bold.setBold(true);
    // One fifth larger than the label's font: 10 points become 12.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    name->setFont(bold);
    layout->addWidget(name, 0, 1);

    auto* version = new QLabel(QLatin1String(kVersionLine), this);
    version->setObjectName(QStringLiteral("versionLine"));
    layout->addWidget(version, 1, 1);
    // The empty third row takes the spare height, which keeps the name and version at the top
    // beside the icon.
    layout->setRowStretch(2, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons, 3, 0, 1, 2);
    // The dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
