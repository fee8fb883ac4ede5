<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru_RU">
<context>
    <name>CMainFrame</name>
    <message>
        <location filename="../qt/main_frame.cpp" line="124"/>
        <source>&amp;Создать конфигурацию</source>
        <translation>&amp;New Configuration...</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="125"/>
        <source>&amp;Открыть конфигурацию</source>
        <translation>&amp;Open Configuration...</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="126"/>
        <source>&amp;Закрыть конфигурацию</source>
        <translation>&amp;Close Configuration</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="127"/>
        <source>Параметры &amp;сессии...</source>
        <translation>&amp;Session Options...</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="128"/>
        <source>Выход</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="128"/>
        <source>Выход из программы
Выход</source>
        <translation>Quit the program
Exit</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="129"/>
        <source>О программе...</source>
        <translation>&amp;About...</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="129"/>
        <source>Информация о программе, версии и авторских правах
О программе</source>
        <translation>Program information, version and copyright
About</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="130"/>
        <source>Непрерывный режим</source>
        <translation>&amp;Go</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="130"/>
        <source>Начать или продолжить текущий сеанс
Начать сеанс (F5)</source>
        <translation>Start or continue the current session
Go (F5)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="133"/>
        <source>Шаг с заходом</source>
        <translation>Step &amp;Into</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="133"/>
        <source>Сделать шаг с заходом в подпрограмму
Шаг с заходом (F11)</source>
        <translation>Step into subroutines
Step Into (F11)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="136"/>
        <source>&amp;Перейти в пошаговый режим</source>
        <translation>&amp;Break</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="137"/>
        <source>Остановить текущий сеанс; перейти в пошаговый режим
Пауза</source>
        <translation>Halt the current session and enter single-step mode
Break</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="138"/>
        <source>&amp;Остановить</source>
        <translation>&amp;Stop</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="138"/>
        <source>Закончить текущий сеанс
Конец сеанса (Shift+F5)</source>
        <translation>End the current session
Stop (Shift+F5)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="141"/>
        <source>Шаг без захода</source>
        <translation>Step &amp;Over</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="142"/>
        <source>Сделать шаг без захода в подпрограмму
Шаг без захода (F10)</source>
        <translation>Step over subroutines
Step Over (F10)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="144"/>
        <source>Исполнить до курсора</source>
        <translation>Run to &amp;Cursor</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="144"/>
        <source>Выполнить до курсора
Выполнить до курсора (Ctrl+F10)</source>
        <translation>Run to the cursor
Run To Cursor (Ctrl+F10)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="147"/>
        <source>Показать текущий адрес</source>
        <translation>Show &amp;Next Statement</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="148"/>
        <source>Сделать видимой текущую строку
Текущая строка (Alt+Num*)</source>
        <translation>Show the current line
Show Next (Alt+Num*)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="150"/>
        <source>Добавить/удалить контрольную точку</source>
        <translation>Toggle &amp;Breakpoint</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="151"/>
        <source>Вставить или удалить контрольную точку
Контрольная точка (F9)</source>
        <translation>Insert or remove a breakpoint
Toggle Breakpoint (F9)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="153"/>
        <source>Все контрольные точки...</source>
        <translation>Breakpoints...</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="154"/>
        <source>Показать окно управления контрольными точками
Все контрольные точки (Alt+F9)</source>
        <translation>Show the breakpoint manager
Breakpoints (Alt+F9)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="157"/>
        <source>Сбор трассы</source>
        <translation>Trace</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="157"/>
        <source>Запись трассы исполнения программы в файл
Сбор трассы</source>
        <translation>Record an execution trace to a file
Trace</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="159"/>
        <source>Отключение отладочных событий</source>
        <translation>Disable Debug Events</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="160"/>
        <source>Включить или выключить отслеживание отладочных событий
Отключение отладочных событий</source>
        <translation>Turn watching of debug events on or off
Disable Debug Events</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="162"/>
        <source>Оперативная память</source>
        <translation>&amp;Memory</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="163"/>
        <source>Показать или скрыть окно оперативной памяти
Оперативная память (дамп)</source>
        <translation>Show or hide a memory window
Memory (dump)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="164"/>
        <source>Дизассемблер</source>
        <translation>&amp;Disassembly</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="164"/>
        <source>Дизассемблировать фрагмент памяти
Дизассемблер (память)</source>
        <translation>Disassemble memory
Disassembly (memory)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="166"/>
        <source>Загрузить листинг...</source>
        <translation>Open &amp;Listing...</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="167"/>
        <source>Открыть файл с дизассемблерным листингом
Дизассемблер (файл)</source>
        <translation>Open a listing file
Disassembly (file)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="168"/>
        <source>Регистры ЦПУ</source>
        <translation>&amp;Registers</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="168"/>
        <source>Показать или скрыть окно регистров ЦП
Регистры ЦП</source>
        <translation>Show or hide the CPU registers
Registers</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="170"/>
        <source>Специальные клавиши</source>
        <translation>Special Keys</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="171"/>
        <source>Показать или скрыть окно для ввода специальных клавиш
Клавиши</source>
        <translation>Show or hide the special-key bar
Keys</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="172"/>
        <source>Панель инструментов &quot;Сессия&quot;</source>
        <translation>&quot;Session&quot; Toolbar</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="173"/>
        <location filename="../qt/main_frame.cpp" line="193"/>
        <location filename="../qt/main_frame.cpp" line="226"/>
        <source>Отладка</source>
        <translation>&amp;Debug</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="174"/>
        <source>Показать или скрыть панель инструментов &quot;Отладка&quot;
Панель инструментов &quot;Отладка&quot;</source>
        <translation>Show or hide the &quot;Debug&quot; toolbar
&quot;Debug&quot; Toolbar</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="175"/>
        <location filename="../qt/main_frame.cpp" line="228"/>
        <source>Устройства</source>
        <translation>Devices</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="176"/>
        <source>Показать или скрыть панель инструментов &quot;Устройства&quot;
Панель инструментов &quot;Устройства&quot;</source>
        <translation>Show or hide the &quot;Devices&quot; toolbar
&quot;Devices&quot; Toolbar</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="177"/>
        <source>Строка состояния</source>
        <translation>&amp;Status Bar</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="177"/>
        <source>Показать или скрыть строку состояния
Строка состояния</source>
        <translation>Show or hide the status bar
Status Bar</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="178"/>
        <source>Каскад</source>
        <translation>&amp;Cascade</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="178"/>
        <source>Расположить окна каскадом
Каскад</source>
        <translation>Arrange windows so they overlap
Cascade</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="179"/>
        <source>Без наложения</source>
        <translation>&amp;Tile</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="179"/>
        <source>Расположить окна без наложения
Без наложения</source>
        <translation>Arrange windows as non-overlapping tiles
Tile</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="180"/>
        <source>Упорядочить пиктограммы</source>
        <translation>&amp;Arrange Icons</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="180"/>
        <source>Упорядочить пиктограммы
Упорядочить пиктограммы</source>
        <translation>Arrange icons
Arrange Icons</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="181"/>
        <source>Вызов справки</source>
        <translation>&amp;Help Topics</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="181"/>
        <source>Вызов справки
Справка</source>
        <translation>Help topics
Help</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="185"/>
        <source>Файл</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="204"/>
        <source>Вид</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="205"/>
        <source>Панели инструментов</source>
        <translation>&amp;Toolbars</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="211"/>
        <source>&amp;Настройки программы...</source>
        <translation>Global &amp;Preferences...</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="214"/>
        <source>Окно</source>
        <translation>&amp;Window</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="217"/>
        <source>Справка</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="224"/>
        <source>Сессия</source>
        <translation>Session</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="257"/>
        <location filename="../qt/main_frame.cpp" line="300"/>
        <source>Пошаговый режим</source>
        <translation>Break</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="258"/>
        <source>Port 80 = 0000</source>
        <translation>Port 80 = 0000</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="259"/>
        <source>0000000000 оп/с</source>
        <translation>0000000000 op/s</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="260"/>
        <source>000000000000 оп</source>
        <translation>000000000000 ops</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="292"/>
        <source>Port 80 = %04X</source>
        <translation>Port 80 = %04X</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="295"/>
        <source>%10ld оп/с</source>
        <translation>%10ld op/s</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="296"/>
        <source>%12ld оп</source>
        <translation>%12ld ops</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="300"/>
        <source>Исполнение</source>
        <translation>Running</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="305"/>
        <location filename="../qt/main_frame.cpp" line="356"/>
        <location filename="../qt/main_frame.cpp" line="380"/>
        <location filename="../qt/main_frame.cpp" line="421"/>
        <source>Emulator ZEL</source>
        <translation>Emulator ZEL</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="322"/>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="323"/>
        <source>&lt;b style=&apos;font-size:20pt&apos;&gt;Emulator ZEL&lt;/b&gt;&lt;p&gt;A PC emulator and firmware debugger for BIOS developers.&lt;/p&gt;&lt;p&gt;Built %1.&lt;/p&gt;</source>
        <translation>&lt;b style=&apos;font-size:20pt&apos;&gt;Emulator ZEL&lt;/b&gt;&lt;p&gt;A PC emulator and firmware debugger for BIOS developers.&lt;/p&gt;&lt;p&gt;Built %1.&lt;/p&gt;</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="357"/>
        <source>Не открывается конфигурация &apos;%1&apos;:
%2</source>
        <translation>Cannot open the configuration &apos;%1&apos;:
%2</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="365"/>
        <source>Открыть конфигурацию</source>
        <translation>Open Configuration</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="366"/>
        <source>Конфигурации (*.vm);;Все файлы (*)</source>
        <translation>Configurations (*.vm);;All files (*)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="371"/>
        <source>Создать конфигурацию</source>
        <translation>New Configuration</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="372"/>
        <source>Конфигурации (*.vm)</source>
        <translation>Configurations (*.vm)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="381"/>
        <source>Не создаётся конфигурация &apos;%1&apos;:
%2</source>
        <translation>Cannot create the configuration &apos;%1&apos;:
%2</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="454"/>
        <source>ZEL Quit Confirmation</source>
        <translation>ZEL Quit Confirmation</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="454"/>
        <source>Virtual machine is running. Do you really want to stop session and quit?</source>
        <translation>Virtual machine is running. Do you really want to stop session and quit?</translation>
    </message>
    <message>
        <source>Не записываются параметры в &apos;%1&apos;:</source>
        <translation>Cannot write the settings to &apos;%1&apos;:</translation>
    </message>
</context>
<context>
    <name>CPanicDlg</name>
    <message>
        <location filename="../qt/panic_dialog.cpp" line="13"/>
        <source>Emulator ZEL</source>
        <translation>Emulator ZEL</translation>
    </message>
    <message>
        <location filename="../qt/panic_dialog.cpp" line="13"/>
        <source>Паника</source>
        <translation>Panic</translation>
    </message>
    <message>
        <location filename="../qt/panic_dialog.cpp" line="15"/>
        <source>&amp;Причина паники:</source>
        <translation>&amp;Reason for the panic:</translation>
    </message>
    <message>
        <location filename="../qt/panic_dialog.cpp" line="25"/>
        <source>&amp;Abort</source>
        <translation>&amp;Abort</translation>
    </message>
    <message>
        <location filename="../qt/panic_dialog.cpp" line="26"/>
        <source>Debug (Single Step Mode)</source>
        <translation>Debug (Single Step Mode)</translation>
    </message>
    <message>
        <location filename="../qt/panic_dialog.cpp" line="27"/>
        <source>&amp;Ignore</source>
        <translation>&amp;Ignore</translation>
    </message>
</context>
<context>
    <name>CScreenView</name>
    <message>
        <location filename="../qt/screen_view.cpp" line="64"/>
        <source>Please wait, loading...</source>
        <translation>Please wait, loading...</translation>
    </message>
    <message>
        <location filename="../qt/screen_view.cpp" line="69"/>
        <source>Экран</source>
        <translation>Screen</translation>
    </message>
    <message>
        <location filename="../qt/screen_view.cpp" line="70"/>
        <source>Экран - [Ctrl+F12 - деприватизация мыши и клавиатуры]</source>
        <translation>Screen - [Ctrl+F12 releases mouse and keyboard]</translation>
    </message>
    <message>
        <location filename="../qt/screen_view.cpp" line="71"/>
        <source>Экран - [Ctrl+F12 - приватизация мыши и клавиатуры]</source>
        <translation>Screen - [Ctrl+F12 captures mouse and keyboard]</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <location filename="../qt/desktop_host.cpp" line="19"/>
        <source>Emulator ZEL</source>
        <translation>Emulator ZEL</translation>
    </message>
    <message>
        <source>Выберите директорию, содержащую файлы конфигурации виртуальных машин:</source>
        <translation>Choose the folder that holds the virtual machine configuration files:</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../../app/desktop/main.cpp" line="19"/>
        <source>PC emulator and firmware debugger</source>
        <translation>PC emulator and firmware debugger</translation>
    </message>
    <message>
        <location filename="../../app/desktop/main.cpp" line="21"/>
        <source>Start the machine running at once.</source>
        <translation>Start the machine running at once.</translation>
    </message>
    <message>
        <location filename="../../app/desktop/main.cpp" line="23"/>
        <source>The machine configuration to open.</source>
        <translation>The machine configuration to open.</translation>
    </message>
</context>
<context>
    <name>CKeyBar</name>
    <message>
        <source>Специальные клавиши</source>
        <translation>Special Keys</translation>
    </message>
</context>
<context>
    <name>CKeyboardBar</name>
    <message>
        <source>Клавиатура</source>
        <translation>Keyboard</translation>
    </message>
</context>
<context>
    <name>CListingView</name>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>&amp;Копировать</source>
        <translation>&amp;Copy</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>&amp;Найти текст</source>
        <translation>&amp;Find Text</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>Добавить/удалить &amp;контрольную точку</source>
        <translation>Insert/Remove &amp;Breakpoint</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>Найти</source>
        <translation>Find</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>Найти:</source>
        <translation>Find what:</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>Текст не найден: %1</source>
        <translation>Text not found: %1</translation>
    </message>
</context>
<context>
    <name>CListingFrame</name>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>Листинг: %1</source>
        <translation>Listing: %1</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>&amp;Перейти к:</source>
        <translation>&amp;Go to:</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>&amp;Результат:</source>
        <translation>&amp;Result:</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>&amp;Б</source>
        <translation>&amp;B</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>По&amp;крытие:</source>
        <translation>Co&amp;verage:</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>Память: Дизассемблер</source>
        <translation>Memory: Disassembler</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>Авто</source>
        <translation>Auto</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>Листинг</source>
        <translation>Listing</translation>
    </message>
    <message>
        <location filename="../qt/listing_window.cpp" line="1"/>
        <source>Введено ошибочное выражение</source>
        <translation>Invalid expression entered</translation>
    </message>
</context>
<context>
    <name>CMainFrame</name>
    <message>
        <source>Клавиатура</source>
        <translation>&amp;Keyboard</translation>
    </message>
    <message>
        <source>Показать или скрыть клавиатуру
Клавиатура</source>
        <translation>Show or hide the keyboard bar
Keyboard</translation>
    </message>
    <message>
        <source>Запустить дизассемблер</source>
        <translation>Run Disassembler</translation>
    </message>
    <message>
        <source>Запустить внешний дизассемблер
Дизассемблер</source>
        <translation>Start the external disassembler
Disassembler</translation>
    </message>
    <message>
        <source>Связать с дизассемблером...</source>
        <translation>&amp;Link to Disassembler...</translation>
    </message>
    <message>
        <source>Запустить внешний дизассемблер, следящий за текущей командой
Связь с дизассемблером</source>
        <translation>Start the external disassembler following the current instruction
Link to disassembler</translation>
    </message>
    <message>
        <source>Связать с дизассемблером</source>
        <translation>Link to Disassembler</translation>
    </message>
    <message>
        <source>IDA Database (*.idb);;All Files (*)</source>
        <translation>IDA Database (*.idb);;All Files (*)</translation>
    </message>
    <message>
        <source>Can&apos;t start IDA executable</source>
        <translation>Can&apos;t start IDA executable</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="1"/>
        <source>Загрузить листинг</source>
        <translation>Open Listing</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="1"/>
        <source>Листинги (*.lst);;Все файлы (*)</source>
        <translation>Listings (*.lst);;All Files (*)</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="1"/>
        <source>Не открывается файл %1:
%2</source>
        <translation>Cannot open the file %1:
%2</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="1"/>
        <source>Чтение листинга %1</source>
        <translation>Reading the listing %1</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="1"/>
        <source>Стоп</source>
        <translation>Stop</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="1"/>
        <source>Unable detect listing type</source>
        <translation>Unable detect listing type</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="1"/>
        <source>%1: адреса листинга со сдвигом %2 выходят за 4 ГБ; сдвиг не применён</source>
        <translation>%1: with the base %2 the listing's addresses pass 4 GiB; the base is not applied</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="1"/>
        <source>Ошибки в файле %1:</source>
        <translation>Problems in the file %1:</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="1"/>
        <source>
строка %1: %2</source>
        <translation>
line %1: %2</translation>
    </message>
    <message>
        <location filename="../qt/main_frame.cpp" line="1"/>
        <source>
... ещё %1</source>
        <translation>
... %1 more</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../../app/desktop/main.cpp" line="1"/>
        <source>Open an IDA, TASM, MASM or nasm listing (repeatable); BASE is added to its addresses, e.g. demo_bios.lst@0xF0000.</source>
        <translation>Open an IDA, TASM, MASM or nasm listing (repeatable); BASE is added to its addresses, e.g. demo_bios.lst@0xF0000.</translation>
    </message>
</context>
<context>
    <name>COptionsPages</name>
    <message>
        <source>&amp;PCI адаптер</source>
        <translation>&amp;PCI adapter</translation>
    </message>
    <message>
        <source>&amp;Service keyboard buffer every (мкс):</source>
        <translation>&amp;Service keyboard buffer every (µs):</translation>
    </message>
    <message>
        <source>&amp;Загрузка с:</source>
        <translation>&amp;Boot from:</translation>
    </message>
    <message>
        <source>&amp;Контроллер клавиатуры:</source>
        <translation>&amp;Keyboard controller:</translation>
    </message>
    <message>
        <source>&amp;Набор микросхем:</source>
        <translation>&amp;Chipset:</translation>
    </message>
    <message>
        <source>&amp;Название виртуальной машины:</source>
        <translation>Virtual machine &amp;name:</translation>
    </message>
    <message>
        <source>&amp;Обновлять VGA каждые (мкс):</source>
        <translation>&amp;Refresh VGA every (µs):</translation>
    </message>
    <message>
        <source>&amp;ПЗУ:</source>
        <translation>&amp;Flash ROM:</translation>
    </message>
    <message>
        <source>&amp;Тип КМОП:</source>
        <translation>CMOS &amp;type:</translation>
    </message>
    <message>
        <source>A: дисковод</source>
        <translation>A: floppy drive</translation>
    </message>
    <message>
        <source>C: жесткий диск</source>
        <translation>C: hard disk</translation>
    </message>
    <message>
        <source>Видеоадаптер</source>
        <translation>Video adapter</translation>
    </message>
    <message>
        <source>Вставить при старте (A)</source>
        <translation>Inserted at start (A)</translation>
    </message>
    <message>
        <source>Вставить при старте (B)</source>
        <translation>Inserted at start (B)</translation>
    </message>
    <message>
        <source>Вывод COM1 (файл или &quot;-&quot;):</source>
        <translation>COM1 output (file or &quot;-&quot;):</translation>
    </message>
    <message>
        <source>Вывод портов E9h/402h в файл:</source>
        <translation>Ports E9h/402h output to file:</translation>
    </message>
    <message>
        <source>Диск вставлен при старте</source>
        <translation>Disc inserted at start</translation>
    </message>
    <message>
        <source>Дисковод &amp;A:</source>
        <translation>Drive &amp;A:</translation>
    </message>
    <message>
        <source>Дисковод &amp;B:</source>
        <translation>Drive &amp;B:</translation>
    </message>
    <message>
        <source>Дисководы</source>
        <translation>Floppy drives</translation>
    </message>
    <message>
        <source>Жесткие диски IDE</source>
        <translation>IDE disks</translation>
    </message>
    <message>
        <source>Жесткий диск ATA-2 (PIO-2 Mode)</source>
        <translation>ATA-2 hard disk (PIO-2 Mode)</translation>
    </message>
    <message>
        <source>Журнал и отладка</source>
        <translation>Log and debugging</translation>
    </message>
    <message>
        <source>Значение параметра &quot;интервал обновления клавиатурного ввода&quot; должно быть больше ноля.</source>
        <translation>The &quot;keyboard input service interval&quot; must be greater than zero.</translation>
    </message>
    <message>
        <source>Имя файла &amp;журнала:</source>
        <translation>&amp;Log file name:</translation>
    </message>
    <message>
        <source>Контроллер USB</source>
        <translation>USB controller</translation>
    </message>
    <message>
        <source>Контроллер USB в этой машине не эмулируется.</source>
        <translation>This machine does not emulate a USB controller.</translation>
    </message>
    <message>
        <source>Локальный &amp;APIC процессора</source>
        <translation>Processor local &amp;APIC</translation>
    </message>
    <message>
        <source>Мышь &amp;присутствует (PS/2)</source>
        <translation>&amp;Mouse present (PS/2)</translation>
    </message>
    <message>
        <source>Образ &amp;BIOS:</source>
        <translation>&amp;BIOS image:</translation>
    </message>
    <message>
        <source>Образ диска (Master):</source>
        <translation>Disk image (master):</translation>
    </message>
    <message>
        <source>Образ диска (Slave):</source>
        <translation>Disk image (slave):</translation>
    </message>
    <message>
        <source>Образ дискеты A:</source>
        <translation>Floppy image A:</translation>
    </message>
    <message>
        <source>Образ дискеты B:</source>
        <translation>Floppy image B:</translation>
    </message>
    <message>
        <source>Образ памяти &amp;КМОП</source>
        <translation>CMOS &amp;memory image</translation>
    </message>
    <message>
        <source>Обслуживать дисковод каждые (мкс):</source>
        <translation>Service the floppy drive every (µs):</translation>
    </message>
    <message>
        <source>Общие настройки</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Объем &amp;ОЗУ вирт. машины (МБ):</source>
        <translation>Virtual machine &amp;RAM (MB):</translation>
    </message>
    <message>
        <source>Одна &amp;секунда = (операций):</source>
        <translation>One &amp;second = (operations):</translation>
    </message>
    <message>
        <source>Период команд диска (мкс):</source>
        <translation>Disk command period (µs):</translation>
    </message>
    <message>
        <source>Поддержка &amp;VESA</source>
        <translation>&amp;VESA support</translation>
    </message>
    <message>
        <source>Привод ATAPI CD-ROM</source>
        <translation>ATAPI CD-ROM drive</translation>
    </message>
    <message>
        <source>Привод или образ CD-ROM:</source>
        <translation>CD-ROM drive or image:</translation>
    </message>
    <message>
        <source>Привод хоста (прямой доступ)</source>
        <translation>Host drive (direct access)</translation>
    </message>
    <message>
        <source>Прочие параметры</source>
        <translation>Other settings</translation>
    </message>
    <message>
        <source>Сетевой адаптер</source>
        <translation>Network adapter</translation>
    </message>
    <message>
        <source>Сетевой адаптер в этой машине не эмулируется.</source>
        <translation>This machine does not emulate a network adapter.</translation>
    </message>
    <message>
        <source>Системная плата</source>
        <translation>System board</translation>
    </message>
    <message>
        <source>Устройства ввода</source>
        <translation>Input devices</translation>
    </message>
    <message>
        <source>Устройство (Slave):</source>
        <translation>Device (slave):</translation>
    </message>
    <message>
        <source>Файл конфигурации:</source>
        <translation>Configuration file:</translation>
    </message>
    <message>
        <source>Файл образа КМОП:</source>
        <translation>CMOS image file:</translation>
    </message>
    <message>
        <source>Физическая память:</source>
        <translation>Physical memory:</translation>
    </message>
    <message>
        <source>Часы при старте (ГГГГ-ММ-ДД ЧЧ:ММ:СС):</source>
        <translation>Clock at start (YYYY-MM-DD HH:MM:SS):</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>Имя файла не может содержать &apos;/&apos;</source>
        <translation>The file name cannot contain &apos;/&apos;</translation>
    </message>
    <message>
        <source>Пожалуйста, заполните поле &quot;Имя файла&quot;</source>
        <translation>Please fill in the &quot;File name&quot; field</translation>
    </message>
</context>
<context>
    <name>CSelectVMDlg</name>
    <message>
        <source>Выбор виртуальной машины</source>
        <translation>Select Virtual Machine</translation>
    </message>
    <message>
        <source>Выберите виртуальную машину для загрузки:</source>
        <translation>Select the virtual machine to load:</translation>
    </message>
    <message>
        <source>File</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Friendly name</source>
        <translation>Friendly name</translation>
    </message>
    <message>
        <source>&amp;Расположение:</source>
        <translation>&amp;Location:</translation>
    </message>
    <message>
        <source>&amp;Изменить...</source>
        <translation>&amp;Change...</translation>
    </message>
    <message>
        <source>&amp;Выбор</source>
        <translation>&amp;Select</translation>
    </message>
    <message>
        <source>&amp;Создать...</source>
        <translation>&amp;New...</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>CCreateVMDlg</name>
    <message>
        <source>Создание новой конфигурации виртуальной машины</source>
        <translation>New Virtual Machine Configuration</translation>
    </message>
    <message>
        <source>Имя &amp;файла:</source>
        <translation>&amp;File name:</translation>
    </message>
    <message>
        <source>&amp;Расположение:</source>
        <translation>&amp;Location:</translation>
    </message>
    <message>
        <source>&amp;Изменить...</source>
        <translation>&amp;Change...</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Ошибка создания новой конфигурации</source>
        <translation>New configuration error</translation>
    </message>
</context>
<context>
    <name>CCreateHddImgDlg</name>
    <message>
        <source>Создание образа жесткого диска</source>
        <translation>Create Hard Disk Image</translation>
    </message>
    <message>
        <source>&amp;Файл:</source>
        <translation>&amp;File:</translation>
    </message>
    <message>
        <source>&amp;Обзор...</source>
        <translation>&amp;Browse...</translation>
    </message>
    <message>
        <source>&amp;Цилиндров:</source>
        <translation>&amp;Cylinders:</translation>
    </message>
    <message>
        <source>&amp;Голов:</source>
        <translation>&amp;Heads:</translation>
    </message>
    <message>
        <source>&amp;Секторов:</source>
        <translation>&amp;Sectors:</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Образ жесткого диска</source>
        <translation>Hard disk image</translation>
    </message>
    <message>
        <source>Disk Images (*.img);;All Files (*)</source>
        <translation>Disk Images (*.img);;All Files (*)</translation>
    </message>
    <message>
        <source>Create Error</source>
        <translation>Create Error</translation>
    </message>
    <message>
        <source>Image &quot;%1&quot; already exists. Replace it?</source>
        <translation>Image &quot;%1&quot; already exists. Replace it?</translation>
    </message>
    <message>
        <source>Can&apos;t create new image &quot;%1&quot;</source>
        <translation>Can&apos;t create new image &quot;%1&quot;</translation>
    </message>
</context>
<context>
    <name>CSessionOptionsDlg</name>
    <message>
        <source>Параметры сессии виртуальной машины</source>
        <translation>Virtual Machine Session Options</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Options Validation Error!</source>
        <translation>Options Validation Error!</translation>
    </message>
    <message>
        <source>&amp;Обзор...</source>
        <translation>&amp;Browse...</translation>
    </message>
    <message>
        <source>&amp;Создать...</source>
        <translation>&amp;New...</translation>
    </message>
    <message>
        <source>Выбор файла</source>
        <translation>Choose a file</translation>
    </message>
    <message>
        <source>Уровни журнала (dbg)</source>
        <translation>Log levels (dbg)</translation>
    </message>
</context>
</TS>
