#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AboutDlg;
}

// The modal About box: the maker's logo above the product name, maker, web
// site and disclaimer. Built afresh each time it is opened.
class AboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDlg(QWidget *parent = nullptr);
    ~AboutDlg() override;

private:
    std::unique_ptr<Ui::AboutDlg> ui;
};
