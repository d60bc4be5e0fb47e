#include "shell/command_line.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  // Answered before the single-instance check and the toolkit, so they work while the application
  // runs and without a display.
  shell::answer_without_display(argc, argv);
  shell::run(argc, argv);
}
