/*
 * Three dialogs: one picks a machine configuration from a folder, one names a new configuration
 * file, and one creates a hard-disk image with a chosen geometry. Each collects input in widgets
 * and leaves the deciding to outside helpers. list_catalogue fills the machine list,
 * new_config_path checks the new file's name and builds its path, and hdd_image_files and
 * create_hdd_image name and make the image files. A caller reads the result through the dialog's
 * getters after exec() returns. The machine picker also reports through answer() whether Open or
 * Create closed it, or Cancelled when it was rejected.
 */
#include "ui/qt/catalogue_dialogs.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "config/vm_options.h"
#include "devices/storage/hdd_image.h"
#include "ui/catalogue.h"

namespace {

// Both folder buttons use this. It shows directories only, in Qt's own dialog. It returns an empty
// string on cancel, and both callers then keep the current folder.
QString choose_folder(QWidget* parent, const QString& start) {
    return QFileDialog::getExistingDirectory(
        parent, QObject::tr("Выберите директорию, содержащую файлы конфигурации виртуальных машин:"), start,
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

}  // namespace

CSelectVMDlg::CSelectVMDlg(const QString& folder, QWidget* parent) : QDialog(parent), m_folder(folder) {
    setObjectName("select_vm");
    setWindowTitle(tr("Выбор виртуальной машины"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Выберите виртуальную машину для загрузки:"), this));
    m_list = new QTreeWidget(this);
    m_list->setObjectName("vm_list");
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({tr("File"), tr("Friendly name")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMinimumSize(480, 220);
    layout->addWidget(m_list);

    auto* where = new QHBoxLayout;
    auto* label = new QLabel(tr("&Расположение:"), this);
    m_location = new QLineEdit(this);
    m_location->setObjectName("location");
    m_location->setReadOnly(true);
    label->setBuddy(m_location);
    auto* change = new QPushButton(tr("&Изменить..."), this);
    change->setObjectName("change_folder");
    where->addWidget(label);
    where->addWidget(m_location, 1);
    where->addWidget(change);
    layout->addLayout(where);

    auto* buttons = new QDialogButtonBox(this);
    // The button box's accepted signal is never connected, so this button acts only through its
    // clicked connection to choose(). That way an empty selection cannot close the dialog as Open.
    m_ok = buttons->addButton(tr("&Выбор"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName("choose");
    auto* create = buttons->addButton(tr("&Создать..."), QDialogButtonBox::ActionRole);
    create->setObjectName("create");
    auto* cancel = buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("cancel");
    layout->addWidget(buttons);

    connect(change, &QPushButton::clicked, this, [this] {
        const QString chosen = choose_folder(this, m_folder);
        if (!chosen.isEmpty()) set_folder(chosen);
    });
    connect(m_ok, &QPushButton::clicked, this, &CSelectVMDlg::choose);
    // Create closes the dialog as accepted with no chosen path. The caller tells it apart from
    // Open only by answer().
    connect(create, &QPushButton::clicked, this, [this] {
        m_answer = Create;
        QDialog::accept();
    });
    // Rejecting leaves m_answer at its initial Cancelled.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Choose is enabled only while a row is selected. fill() applies the same rule after each
    // refill.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_ok->setEnabled(!m_list->selectedItems().isEmpty()); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { choose(); });
    // fill() runs last because it sets m_ok's enabled state, so m_ok must already exist.
    fill();
}

// Changing the folder always rebuilds the list. The previous selection is lost, and the first
// entry of the new folder becomes current.
void CSelectVMDlg::set_folder(const QString& folder) {
    m_folder = folder;
    fill();
}

void CSelectVMDlg::fill() {
    m_location->setText(m_folder);
    m_list->clear();
    // The full path goes into column 0's UserRole, so choose() can return it while the columns
    // show only the file name and the machine name.
    for (const CatalogueEntry& e : list_catalogue(m_folder.toStdString())) {
        auto* item = new QTreeWidgetItem(m_list, {QString::fromStdString(e.file), QString::fromStdString(e.name)});
        item->setData(0, Qt::UserRole, QString::fromStdString(e.path));
    }
    // "File" takes a third of the width, "Friendly name" the rest.
    m_list->header()->resizeSection(0, std::max(m_list->viewport()->width(), m_list->minimumWidth()) / 3);
    // The first entry is selected so that Choose works at once. An empty folder leaves nothing
    // current, and Choose stays disabled.
    if (m_list->topLevelItemCount() > 0) m_list->setCurrentItem(m_list->topLevelItem(0));
    m_ok->setEnabled(!m_list->selectedItems().isEmpty());
}

void CSelectVMDlg::choose() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // Nothing selected means the dialog stays open, m_chosen is left unchanged, and the answer is
    // not set.
    if (selected.isEmpty()) return;
    m_chosen = selected.first()->data(0, Qt::UserRole).toString();
    m_answer = Open;
    QDialog::accept();
}

CCreateVMDlg::CCreateVMDlg(const QString& folder, QWidget* parent) : QDialog(parent), m_folder(folder) {
    setObjectName("create_vm");
    setWindowTitle(tr("Создание новой конфигурации виртуальной машины"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName("file_name");
    m_name->setMinimumWidth(360);
    auto* name_label = new QLabel(tr("Имя &файла:"), this);
    name_label->setBuddy(m_name);
    m_location = new QLineEdit(this);
    m_location->setObjectName("location");
    m_location->setReadOnly(true);
    auto* where_label = new QLabel(tr("&Расположение:"), this);
    where_label->setBuddy(m_location);
    auto* change = new QPushButton(tr("&Изменить..."), this);
    change->setObjectName("change_folder");
    form->addWidget(name_label, 0, 0);
    form->addWidget(m_name, 0, 1, 1, 2);
    form->addWidget(where_label, 1, 0);
    form->addWidget(m_location, 1, 1);
    form->addWidget(change, 1, 2);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Отмена"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CCreateVMDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(change, &QPushButton::clicked, this, [this] {
        const QString chosen = choose_folder(this, m_folder);
        if (!chosen.isEmpty()) set_folder(chosen);
    });
    // This only fills the read-only location field. The folder is judged when the user presses OK.
    set_folder(folder);
}

// Changing the folder checks nothing. An unusable folder or name is refused by new_config_path in
// accept().
void CCreateVMDlg::set_folder(const QString& folder) {
    m_folder = folder;
    m_location->setText(folder);
}

void CCreateVMDlg::accept() {
    std::string path, error;
    // new_config_path combines the folder and the typed name. On failure its message is translated
    // in the COptionsPages context and shown, and the dialog stays open so the user can change the
    // name or folder.
    if (!new_config_path(m_folder.toStdString(), m_name->text().toStdString(), &path, &error)) {
        QMessageBox::critical(this, tr("Ошибка создания новой конфигурации"),
                              QCoreApplication::translate("COptionsPages", error.c_str()));
        return;
    }
    // m_path is set only on success, so path() stays empty after a cancel.
    m_path = QString::fromStdString(path);
    QDialog::accept();
}

CCreateHddImgDlg::CCreateHddImgDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("create_hdd_image");
    setWindowTitle(tr("Создание образа жесткого диска"));
    auto* layout = new QVBoxLayout(this);
    auto* file_row = new QHBoxLayout;
    m_file = new QLineEdit(this);
    m_file->setObjectName("image_file");
    m_file->setMinimumWidth(360);
    auto* file_label = new QLabel(tr("&Файл:"), this);
    file_label->setBuddy(m_file);
    auto* browse = new QPushButton(tr("&Обзор..."), this);
    browse->setObjectName("browse");
    file_row->addWidget(file_label);
    file_row->addWidget(m_file, 1);
    file_row->addWidget(browse);
    layout->addLayout(file_row);

    auto* form = new QFormLayout;
    // Each spin box only accepts 1 to max, so no geometry dimension can be zero. Every change in
    // value recomputes the size label.
    auto spin = [this, form](const char* name, const QString& label, int max, int value) {
        auto* s = new QSpinBox(this);
        s->setObjectName(name);
        s->setRange(1, max);
        s->setValue(value);
        form->addRow(label, s);
        connect(s, &QSpinBox::valueChanged, this, &CCreateHddImgDlg::update_size);
        return s;
    };
    // The BIOS INT 13h CHS limits: what a firmware can address without translation.
    m_cylinders = spin("cylinders", tr("&Цилиндров:"), 1024, 1);
    m_heads = spin("heads", tr("&Голов:"), 16, 16);
    m_sectors = spin("sectors", tr("&Секторов:"), 63, 63);
    layout->addLayout(form);
    m_size = new QLabel(this);
    m_size->setObjectName("image_size");
    layout->addWidget(m_size);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Отмена"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CCreateHddImgDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, [this] {
        // Overwrite confirmation is turned off here because accept() asks on its own and checks
        // both the data file and the geometry file.
        const QString chosen = QFileDialog::getSaveFileName(this, tr("Образ жесткого диска"), m_file->text(),
                                                            tr("Disk Images (*.img);;All Files (*)"), nullptr,
                                                            QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
        if (!chosen.isEmpty()) m_file->setText(chosen);
    });
    // The size label is filled once here, since the spin boxes were given their values before
    // update_size was connected.
    update_size();
}

// The megabyte figure is a right shift by 20, which divides by 1,048,576 and drops the remainder.
// So 1,500,000 bytes shows as 1 MBytes; the exact byte count appears beside it.
void CCreateHddImgDlg::update_size() {
    HddGeometry g{uint32_t(m_cylinders->value()), uint32_t(m_heads->value()), uint32_t(m_sectors->value())};
    char bytes[32];
    m_size->setText(QString("Size: %1 MBytes (%2 bytes)\nCylinders: %3, Heads: %4, Sectors: %5")
                        .arg(g.bytes() >> 20)
                        .arg(GetCommaSeparatedDecimalInt(g.bytes(), bytes))
                        .arg(g.cylinders)
                        .arg(g.heads)
                        .arg(g.sectors));
}

void CCreateHddImgDlg::accept() {
    // Trimming keeps stray leading or trailing spaces in a typed path out of the file name.
    const QString file = m_file->text().trimmed();
    const HddGeometry g{uint32_t(m_cylinders->value()), uint32_t(m_heads->value()), uint32_t(m_sectors->value())};
    // One typed name yields two file names, the data file and the geometry file, and either one
    // existing counts as a clash.
    const HddImageFiles names = hdd_image_files(file.toStdString());
    bool overwrite = false;
    // An empty name skips the question and goes straight to create_hdd_image. Any error it reports
    // is shown below.
    if (!file.isEmpty() && (QFileInfo::exists(QString::fromStdString(names.data)) ||
                            QFileInfo::exists(QString::fromStdString(names.geometry)))) {
        // Any answer but Yes returns with the dialog still open and nothing written.
        if (QMessageBox::question(this, tr("Create Error"),
                                  tr("Image \"%1\" already exists. Replace it?").arg(file)) != QMessageBox::Yes)
            return;
        overwrite = true;
    }
    HddImageFiles made;
    std::string error;
    // overwrite is true only after the user agreed to replace the existing image.
    if (!create_hdd_image(file.toStdString(), g, overwrite, &made, &error)) {
        QMessageBox::critical(this, tr("Create Error"),
                              tr("Can't create new image \"%1\"").arg(file) + "\n" + QString::fromStdString(error));
        return;
    }
    // The geometry file of the image that was made is stored; geometry_path() hands it to the
    // caller.
    m_geometry = QString::fromStdString(made.geometry);
    QDialog::accept();
}
