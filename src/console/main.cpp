#include "console/dialogue.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/rights.h"

int main() {
    capsremap::restrict_dll_search();
    return capsremap::main(capsremap::system_console(), capsremap::system_registry(), capsremap::is_admin);
}
