// "Параметры сессии виртуальной машины": the list of pages on the left, the page's
// title strip and its fields on the right. The fields, their checks and what OK
// writes are those of COptionsDialogData; every field's widget carries the key it
// edits ("section/key") as its object name.
#pragma once

#include <QDialog>
#include <map>
#include <memory>

#include "ui/options_pages.h"

class QLabel;
class QListWidget;
class QStackedWidget;
class QWidget;

class CSessionOptionsDlg : public QDialog {
    Q_OBJECT
public:
    CSessionOptionsDlg(const CVMSessionOptions& record, const OptionsEnv& env, QWidget* parent = nullptr);

    COptionsDialogData& data() { return m_data; }
    // The page shown, by list position.
    int current_page() const;
    // Selects a page as a click in the list would: the shown page is validated first.
    void select_page(int index);
    QListWidget* page_list() const { return m_list; }

    // Validates every page; at the first refusal shows it with the error box.
    void accept() override;

private:
    QWidget* build_page(COptionsPage& page);
    void refresh_page(int index);
    void error_box(const std::string& message);

    const CVMSessionOptions& m_record;
    COptionsDialogData m_data;
    QListWidget* m_list;
    QLabel* m_title;
    QStackedWidget* m_stack;
    int m_shown = 0;
    bool m_switching = false;
};
