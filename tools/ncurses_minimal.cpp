// The smallest full-screen ncurses program: starts the screen, writes one line,
// shows it and ends. The reference that start-up times are measured against.
#include <curses.h>
#include <locale.h>

int main() {
    setlocale(LC_ALL, "");
    if (!initscr()) return 1;
    cbreak();
    noecho();
    mvaddstr(0, 0, "ncurses minimal");
    refresh();
    endwin();
    return 0;
}
