// The machine catalogue, the new-configuration dialog and the hard-disk image dialog.
// Their lists, names and files come from ui/catalogue.h and the image code; these
// windows only show them and collect the user's choices.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

// "Выбор виртуальной машины": the ".vm" files of a folder with their machine names.
class CSelectVMDlg : public QDialog {
    Q_OBJECT
public:
    enum Answer { Cancelled, Open, Create };
    CSelectVMDlg(const QString& folder, QWidget* parent = nullptr);

    Answer answer() const { return m_answer; }
    QString chosen_path() const { return m_chosen; }
    QString folder() const { return m_folder; }
    // Shows another folder's files (what "Изменить..." does after the folder browser).
    void set_folder(const QString& folder);
    QTreeWidget* list() const { return m_list; }

private:
    void fill();
    void choose();

    QString m_folder;
    QString m_chosen;
    Answer m_answer = Cancelled;
    QTreeWidget* m_list;
    QLineEdit* m_location;
    QPushButton* m_ok;
};

// "Создание новой конфигурации виртуальной машины": a file name and a folder.
class CCreateVMDlg : public QDialog {
    Q_OBJECT
public:
    CCreateVMDlg(const QString& folder, QWidget* parent = nullptr);
    QString path() const { return m_path; }
    QString folder() const { return m_folder; }
    void set_folder(const QString& folder);

    void accept() override;

private:
    QString m_folder;
    QString m_path;
    QLineEdit* m_name;
    QLineEdit* m_location;
};

// "Создание образа жесткого диска": the image file and its geometry.
class CCreateHddImgDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCreateHddImgDlg(QWidget* parent = nullptr);
    // The geometry file of the image made (what a configuration's path names).
    QString geometry_path() const { return m_geometry; }

    void accept() override;

private:
    void update_size();

    QLineEdit* m_file;
    QSpinBox* m_cylinders;
    QSpinBox* m_heads;
    QSpinBox* m_sectors;
    QLabel* m_size;
    QString m_geometry;
};
