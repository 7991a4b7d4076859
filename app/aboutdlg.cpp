#include "aboutdlg.h"
#include "ui_aboutdlg.h"

#include <QPushButton>

AboutDlg::AboutDlg(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::AboutDlg>())
{
    ui->setupUi(this);
    connect(ui->closeBtn, &QPushButton::clicked, this, &QDialog::accept);
}

AboutDlg::~AboutDlg() = default;
