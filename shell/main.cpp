/*
 * Hands the command line to runLumo and returns its exit code.
 */
#include "programentry.h"

int main(int argc, char **argv)
{
    return Lumo::runLumo(argc, argv);
}
