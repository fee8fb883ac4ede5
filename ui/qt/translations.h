// The program's texts are its own (Russian) captions; everyone else gets English.
#pragma once

class QCoreApplication;

// Installs the English translation unless the system locale is Russian (LANG=C, en_*
// and every other language read English). Returns whether English was installed.
bool install_translation(QCoreApplication& app);
