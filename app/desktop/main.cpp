// zel: the desktop program. `zel [--go] [--listing FILE[@BASE]]... [CONFIG.vm]` opens
// the main window, the configuration if one is named, the listings in listing windows,
// and with --go starts the machine running.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include "config/user_settings.h"
#include "ui/commands.h"
#include "ui/qt/main_frame.h"
#include "ui/qt/translations.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("zel");
    QApplication::setOrganizationName("QuillfenSystems");
    install_translation(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QApplication::translate("main", "PC emulator and firmware debugger"));
    parser.addHelpOption();
    QCommandLineOption go_option("go", QApplication::translate("main", "Start the machine running at once."));
    parser.addOption(go_option);
    QCommandLineOption listing_option(
        "listing",
        QApplication::translate("main", "Open an IDA, TASM, MASM or nasm listing (repeatable); BASE is added to its "
                                        "addresses, e.g. demo_bios.lst@0xF0000."),
        "FILE[@BASE]");
    parser.addOption(listing_option);
    parser.addPositionalArgument("CONFIG.vm", QApplication::translate("main", "The machine configuration to open."));
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() > 1) {
        fprintf(stderr, "zel: one configuration at a time\n");
        return 2;
    }

    CUserSettings settings;
    settings.load();
    CMainFrame frame;
    frame.set_catalogue_dir(QString::fromStdString(settings.last_base_dir));
    frame.showMaximized();
    if (!args.isEmpty()) {
        const bool opened = frame.open_config(args.first());
        for (const QString& argument : parser.values(listing_option)) frame.open_listing(argument);
        if (opened && parser.isSet(go_option)) frame.command(ID_DEBUG_GO);
    } else {
        // With nothing named, the configuration chooser opens as soon as the loop runs.
        QTimer::singleShot(0, &frame, [&frame] { frame.command(ID_FILE_OPEN_CONFIG); });
    }
    const int code = app.exec();
    settings.last_base_dir = frame.catalogue_dir().toStdString();
    settings.save();
    return code;
}
