/*
 * Builds the session options dialog from COptionsDialogData: each page gets a list entry with a
 * style icon and a scrolling form whose widgets carry their field's key as object name. Every edit
 * writes the new value into the page through set, then refresh_page re-reads that page's fields to
 * enable or disable each widget, its browse, create and label companions, and to reset Info texts.
 * Leaving a page, by click or select_page, first asks that page to validate; OK asks all pages.
 * While the code moves the list row itself, m_switching makes the list's row handler do nothing,
 * so those moves never re-enter select_page.
 */
#include "ui/qt/options_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/qt/catalogue_dialogs.h"

namespace {

// fromStdString reads the bytes as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The page texts come from the plain-C++ pages; these markers let the translation
// tools see them.
[[maybe_unused]] const char* const kPageTexts[] = {
    QT_TRANSLATE_NOOP("COptionsPages", "&PCI адаптер"),
    QT_TRANSLATE_NOOP("COptionsPages", "&Service keyboard buffer every (мкс):"),
    QT_TRANSLATE_NOOP("COptionsPages", "&Загрузка с:"),
    QT_TRANSLATE_NOOP("COptionsPages", "&Контроллер клавиатуры:"),
    QT_TRANSLATE_NOOP("COptionsPages", "&Набор микросхем:"),
    QT_TRANSLATE_NOOP("COptionsPages", "&Название виртуальной машины:"),
    QT_TRANSLATE_NOOP("COptionsPages", "&Обновлять VGA каждые (мкс):"),
    QT_TRANSLATE_NOOP("COptionsPages", "&ПЗУ:"),
    QT_TRANSLATE_NOOP("COptionsPages", "&Тип КМОП:"),
    QT_TRANSLATE_NOOP("COptionsPages", "A: дисковод"),
    QT_TRANSLATE_NOOP("COptionsPages", "C: жесткий диск"),
    QT_TRANSLATE_NOOP("COptionsPages", "Видеоадаптер"),
    QT_TRANSLATE_NOOP("COptionsPages", "Вставить при старте (A)"),
    QT_TRANSLATE_NOOP("COptionsPages", "Вставить при старте (B)"),
    QT_TRANSLATE_NOOP("COptionsPages", "Вывод COM1 (файл или \"-\"):"),
    QT_TRANSLATE_NOOP("COptionsPages", "Вывод портов E9h/402h в файл:"),
    QT_TRANSLATE_NOOP("COptionsPages", "Диск вставлен при старте"),
    QT_TRANSLATE_NOOP("COptionsPages", "Дисковод &A:"),
    QT_TRANSLATE_NOOP("COptionsPages", "Дисковод &B:"),
    QT_TRANSLATE_NOOP("COptionsPages", "Дисководы"),
    QT_TRANSLATE_NOOP("COptionsPages", "Жесткие диски IDE"),
    QT_TRANSLATE_NOOP("COptionsPages", "Жесткий диск ATA-2 (PIO-2 Mode)"),
    QT_TRANSLATE_NOOP("COptionsPages", "Журнал и отладка"),
    QT_TRANSLATE_NOOP("COptionsPages", "Значение параметра \"интервал обновления клавиатурного ввода\" должно быть больше ноля."),
    QT_TRANSLATE_NOOP("COptionsPages", "Имя файла &журнала:"),
    QT_TRANSLATE_NOOP("COptionsPages", "Контроллер USB"),
    QT_TRANSLATE_NOOP("COptionsPages", "Контроллер USB в этой машине не эмулируется."),
    QT_TRANSLATE_NOOP("COptionsPages", "Локальный &APIC процессора"),
    QT_TRANSLATE_NOOP("COptionsPages", "Мышь &присутствует (PS/2)"),
    QT_TRANSLATE_NOOP("COptionsPages", "Образ &BIOS:"),
    QT_TRANSLATE_NOOP("COptionsPages", "Образ диска (Master):"),
    QT_TRANSLATE_NOOP("COptionsPages", "Образ диска (Slave):"),
    QT_TRANSLATE_NOOP("COptionsPages", "Образ дискеты A:"),
    QT_TRANSLATE_NOOP("COptionsPages", "Образ дискеты B:"),
    QT_TRANSLATE_NOOP("COptionsPages", "Образ памяти &КМОП"),
    QT_TRANSLATE_NOOP("COptionsPages", "Обслуживать дисковод каждые (мкс):"),
    QT_TRANSLATE_NOOP("COptionsPages", "Общие настройки"),
    QT_TRANSLATE_NOOP("COptionsPages", "Объем &ОЗУ вирт. машины (МБ):"),
    QT_TRANSLATE_NOOP("COptionsPages", "Одна &секунда = (операций):"),
    QT_TRANSLATE_NOOP("COptionsPages", "Период команд диска (мкс):"),
    QT_TRANSLATE_NOOP("COptionsPages", "Поддержка &VESA"),
    QT_TRANSLATE_NOOP("COptionsPages", "Привод ATAPI CD-ROM"),
    QT_TRANSLATE_NOOP("COptionsPages", "Привод или образ CD-ROM:"),
    QT_TRANSLATE_NOOP("COptionsPages", "Привод хоста (прямой доступ)"),
    QT_TRANSLATE_NOOP("COptionsPages", "Прочие параметры"),
    QT_TRANSLATE_NOOP("COptionsPages", "Сетевой адаптер"),
    QT_TRANSLATE_NOOP("COptionsPages", "Сетевой адаптер в этой машине не эмулируется."),
    QT_TRANSLATE_NOOP("COptionsPages", "Системная плата"),
    QT_TRANSLATE_NOOP("COptionsPages", "Устройства ввода"),
    QT_TRANSLATE_NOOP("COptionsPages", "Устройство (Slave):"),
    QT_TRANSLATE_NOOP("COptionsPages", "Файл конфигурации:"),
    QT_TRANSLATE_NOOP("COptionsPages", "Файл образа КМОП:"),
    QT_TRANSLATE_NOOP("COptionsPages", "Физическая память:"),
    QT_TRANSLATE_NOOP("COptionsPages", "Часы при старте (ГГГГ-ММ-ДД ЧЧ:ММ:СС):"),
    QT_TRANSLATE_NOOP("COptionsPages", "нет"),
    QT_TRANSLATE_NOOP("COptionsPages", "Имя файла не может содержать '/'"),
    QT_TRANSLATE_NOOP("COptionsPages", "Пожалуйста, заполните поле \"Имя файла\""),
};

// A text of the pages in the user's language.
QString page_text(const std::string& s) { return QCoreApplication::translate("COptionsPages", s.c_str()); }

// Picks the standard style icon shown beside a page in the list; any name not in the table falls
// back to SP_FileIcon.
QStyle::StandardPixmap page_icon(const std::string& name) {
    // The static table is built once, on the first call.
    static const std::map<std::string, QStyle::StandardPixmap> icons = {
        {"general", QStyle::SP_ComputerIcon},   {"sysboard", QStyle::SP_DriveFDIcon},
        {"vga", QStyle::SP_DesktopIcon},        {"input", QStyle::SP_DialogYesButton},
        {"floppy", QStyle::SP_DriveFDIcon},     {"ide", QStyle::SP_DriveHDIcon},
        {"network", QStyle::SP_DriveNetIcon},   {"usb", QStyle::SP_DriveCDIcon},
        {"debug", QStyle::SP_FileDialogDetailedView},
    };
    auto it = icons.find(name);
    return it == icons.end() ? QStyle::SP_FileIcon : it->second;
}

}  // namespace

// m_record holds a reference to the caller's record, so that record must outlive the dialog;
// m_data is built from the same record and env. The list is fixed at 190 pixels on the left, and
// the title and page stack take the remaining width.
CSessionOptionsDlg::CSessionOptionsDlg(const CVMSessionOptions& record, const OptionsEnv& env, QWidget* parent)
    : QDialog(parent), m_record(record), m_data(record, env) {
    setObjectName("session_options");
    setWindowTitle(tr("Параметры сессии виртуальной машины"));
    auto* outer = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    m_list = new QListWidget(this);
    m_list->setObjectName("page_list");
    m_list->setIconSize(QSize(16, 16));
    m_list->setFixedWidth(190);
    body->addWidget(m_list);

    auto* right = new QVBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName("page_title");
    // A strip from the inactive caption's colour to the button face, the title in the
    // caption text's colour 16 pixels from the left.
    const QPalette p = palette();
    // The colours are read from the palette once, here, so a later palette change does not
    // recolour the strip.
    m_title->setStyleSheet(QString("QLabel { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:1 %2);"
                                   " color: %3; padding: 4px 4px 4px 16px; font-weight: bold; }")
                               .arg(p.color(QPalette::Inactive, QPalette::Highlight).name(),
                                    p.color(QPalette::Button).name(),
                                    p.color(QPalette::Inactive, QPalette::HighlightedText).name()));
    right->addWidget(m_title);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName("page_area");
    right->addWidget(m_stack, 1);
    body->addLayout(right, 1);
    outer->addLayout(body, 1);

    // Pages are added in m_data.pages order, so list row i, stack index i and pages[i] are one
    // page; build_page reads m_stack->count() as its index before addWidget, which is why it must
    // run immediately before that call.
    for (auto& page : m_data.pages) {
        new QListWidgetItem(style()->standardIcon(page_icon(page->name)), page_text(page->title), m_list);
        m_stack->addWidget(build_page(*page));
        // Sets each page's enabled states from its loaded values before any edit happens.
        refresh_page(m_stack->count() - 1);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancel");
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Отмена"));
    outer->addWidget(buttons);
    // OK goes to the overridden accept, which validates and may keep the dialog open; Cancel
    // closes without validating.
    connect(buttons, &QDialogButtonBox::accepted, this, &CSessionOptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A click in the list goes through select_page, which may refuse and put the row back.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_switching) select_page(row);
    });
    // m_shown is already 0, so the row change this causes reaches select_page(0) with no
    // validation. The code reads pages[0] unconditionally, so it expects at least one page.
    m_list->setCurrentRow(0);
    m_stack->setCurrentIndex(0);
    m_title->setText(page_text(m_data.pages[0]->title));
    resize(820, 560);
}

int CSessionOptionsDlg::current_page() const { return m_shown; }

// An index outside the pages is ignored, as is the -1 a list emits when it loses its current row.
// Validation runs only when leaving a different page; selecting the shown page again just
// refreshes it.
void CSessionOptionsDlg::select_page(int index) {
    if (index < 0 || index >= static_cast<int>(m_data.pages.size())) return;
    if (index != m_shown) {
        const std::string why = m_data.pages[size_t(m_shown)]->validate(m_record);
        if (!why.empty()) {
            // The refusing page stays, and so does its line in the list.
            m_switching = true;
            // The stack was never switched, so only the list row has to go back; m_switching keeps
            // that move from calling select_page again.
            m_list->setCurrentRow(m_shown);
            m_switching = false;
            error_box(why);
            return;
        }
    }
    m_shown = index;
    // When select_page is called directly rather than by a click, this keeps the list row in step
    // without a second pass through the handler.
    m_switching = true;
    m_list->setCurrentRow(index);
    m_switching = false;
    m_stack->setCurrentIndex(index);
    m_title->setText(page_text(m_data.pages[size_t(index)]->title));
    // The page's enabled states and Info texts are re-read each time it is shown.
    refresh_page(index);
}

void CSessionOptionsDlg::accept() {
    std::string why;
    // validate returns the index of the refusing page and fills why, or a negative value when
    // every page accepts.
    const int refused = m_data.validate(m_record, &why);
    if (refused >= 0) {
        // The refusing page is shown directly, not through select_page, so the page being left is
        // not asked to validate a second time, and the dialog stays open.
        m_shown = refused;
        m_switching = true;
        m_list->setCurrentRow(refused);
        m_switching = false;
        m_stack->setCurrentIndex(refused);
        m_title->setText(page_text(m_data.pages[size_t(refused)]->title));
        error_box(why);
        return;
    }
    QDialog::accept();
}

void CSessionOptionsDlg::error_box(const std::string& message) {
    // Messages go through the COptionsPages context, so validation texts listed in kPageTexts
    // appear in the user's language.
    QMessageBox::critical(this, tr("Options Validation Error!"), page_text(message));
}

// Each page is a frameless, resizable scroll area holding one form layout; the caller adds the
// returned widget to m_stack.
QWidget* CSessionOptionsDlg::build_page(COptionsPage& page) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(qs("page_" + page.name));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* form = new QFormLayout(content);
    // Equals the stack index this page will have once the caller adds the returned widget.
    const int index = m_stack->count();
    // Captures the page by reference, so the page object must live as long as the dialog's
    // widgets. Every edit is followed by refresh_page, so a change to one field can enable or
    // disable others on the same page.
    auto changed = [this, &page, index](const std::string& key, const QString& value) {
        page.set(key, value.toStdString());
        refresh_page(index);
    };
    // The log levels are many short numbers: three to a row in a box of their own.
    QGridLayout* levels = nullptr;
    int level_count = 0;
    for (OptionField& f : page.fields) {
        const QString key = qs(f.key);
        const QString label = page_text(f.label);
        // rfind at position 0 is a prefix test. Such fields fill a grid three to a row, two
        // columns each: the fifth one, level_count 4, goes to row 1, caption in column 2 and edit
        // in column 3.
        if (f.kind == FieldKind::Number && f.key.rfind("dbg/", 0) == 0) {
            if (!levels) {
                auto* box = new QGroupBox(tr("Уровни журнала (dbg)"), content);
                levels = new QGridLayout(box);
                form->addRow(box);
            }
            auto* edit = new QLineEdit(qs(f.value), content);
            edit->setObjectName(key);
            edit->setMaximumWidth(80);
            // The key is copied into the lambda instead of referring to the loop variable f.
            connect(edit, &QLineEdit::textChanged, this, [changed, k = f.key](const QString& v) { changed(k, v); });
            auto* caption = new QLabel(label, content);
            caption->setObjectName(key + "#label");
            caption->setBuddy(edit);
            levels->addWidget(caption, level_count / 3, (level_count % 3) * 2);
            levels->addWidget(edit, level_count / 3, (level_count % 3) * 2 + 1);
            ++level_count;
            continue;
        }
        switch (f.kind) {
        case FieldKind::Text:
        case FieldKind::Number:
        case FieldKind::Path: {
            // Text, number and path fields share a plain line edit with no input check here; the
            // page checks its values only when it is left or OK is pressed.
            auto* edit = new QLineEdit(qs(f.value), content);
            edit->setObjectName(key);
            connect(edit, &QLineEdit::textChanged, this, [changed, k = f.key](const QString& v) { changed(k, v); });
            QWidget* field_widget = edit;
            // A path row holds the stretched edit and a Browse button, plus a Create button for
            // the two primary IDE image paths; the object name stays on the edit, so refresh_page
            // finds it by key and the buttons by suffix.
            if (f.kind == FieldKind::Path) {
                auto* row = new QWidget(content);
                auto* h = new QHBoxLayout(row);
                h->setContentsMargins(0, 0, 0, 0);
                h->addWidget(edit, 1);
                auto* browse = new QPushButton(tr("&Обзор..."), row);
                browse->setObjectName(key + "#browse");
                h->addWidget(browse);
                connect(browse, &QPushButton::clicked, this, [this, edit, filter = qs(f.filter)] {
                    // Qt's own file dialog opens at the current text with the field's filter.
                    // Cancelling returns an empty string, which leaves the field alone; setting
                    // the text fires textChanged, which carries the choice to the page.
                    const QString chosen = QFileDialog::getOpenFileName(this, tr("Выбор файла"), edit->text(), filter,
                                                                        nullptr, QFileDialog::DontUseNativeDialog);
                    if (!chosen.isEmpty()) edit->setText(chosen);
                });
                if (f.key == "ide.primary.master/path" || f.key == "ide.primary.slave/path") {
                    auto* create = new QPushButton(tr("&Создать..."), row);
                    create->setObjectName(key + "#create");
                    h->addWidget(create);
                    connect(create, &QPushButton::clicked, this, [this, edit] {
                        // When the image dialog is accepted, its geometry_path replaces the field
                        // text and reaches the page through textChanged.
                        CCreateHddImgDlg dialog(this);
                        if (dialog.exec() == QDialog::Accepted) edit->setText(dialog.geometry_path());
                    });
                }
                field_widget = row;
            }
            auto* caption = new QLabel(label, content);
            caption->setObjectName(key + "#label");
            // The buddy makes the label's & mnemonic move focus to the edit.
            caption->setBuddy(edit);
            form->addRow(caption, field_widget);
            break;
        }
        case FieldKind::Check: {
            auto* box = new QCheckBox(label, content);
            box->setObjectName(key);
            // Only the stored value "1" shows as checked; any other value shows as unchecked, and
            // a toggle writes back "1" or "0".
            box->setChecked(f.value == "1");
            connect(box, &QCheckBox::toggled, this,
                    [changed, k = f.key](bool on) { changed(k, on ? QStringLiteral("1") : QStringLiteral("0")); });
            form->addRow(box);
            break;
        }
        case FieldKind::Choice: {
            auto* combo = new QComboBox(content);
            combo->setObjectName(key);
            // remove('&') strips every ampersand, since combo entries have no mnemonics; the item
            // data holds the value written back to the page.
            for (const FieldChoice& c : f.choices) combo->addItem(page_text(c.label).remove('&'), qs(c.value));
            // A value no entry names (a hand-edited file) stays selectable as it is.
            if (combo->findData(qs(f.value)) < 0) combo->addItem(qs(f.value.empty() ? "(—)" : f.value), qs(f.value));
            // The current index is set before connecting the signal, so the initial selection does
            // not call changed.
            combo->setCurrentIndex(combo->findData(qs(f.value)));
            connect(combo, &QComboBox::currentIndexChanged, this,
                    [changed, combo, k = f.key](int) { changed(k, combo->currentData().toString()); });
            auto* caption = new QLabel(label, content);
            caption->setObjectName(key + "#label");
            caption->setBuddy(combo);
            form->addRow(caption, combo);
            break;
        }
        case FieldKind::Info: {
            // The value is shown as translated text that can be selected but not edited, and
            // refresh_page replaces it when the page changes. With an empty label, the text spans
            // the whole form row.
            auto* text = new QLabel(page_text(f.value), content);
            text->setObjectName(key);
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            if (label.isEmpty())
                form->addRow(text);
            else
                form->addRow(label, text);
            break;
        }
        }
    }
    // The content is attached only after it is filled, and widgetResizable lets it stretch to the
    // area's width.
    scroll->setWidget(content);
    return scroll;
}

// Looks up widgets only inside this page's stack widget, so the same key on another page cannot
// interfere; findChild searches recursively, so edits inside path rows and the log-level box are
// found too. Fields with no widget are skipped.
void CSessionOptionsDlg::refresh_page(int index) {
    COptionsPage& page = *m_data.pages[size_t(index)];
    QWidget* area = m_stack->widget(index);
    for (const OptionField& f : page.fields) {
        QWidget* w = area->findChild<QWidget*>(qs(f.key));
        if (!w) continue;
        if (f.kind == FieldKind::Info) {
            // The cast relies on build_page creating every Info widget as a QLabel.
            static_cast<QLabel*>(w)->setText(page_text(f.value));
            continue;
        }
        const bool on = page.editable(f);
        w->setEnabled(on);
        for (const char* suffix : {"#browse", "#create", "#label"})
            if (QWidget* extra = area->findChild<QWidget*>(qs(f.key) + suffix)) extra->setEnabled(on);
    }
}
