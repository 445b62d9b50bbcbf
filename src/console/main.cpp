#include "console/dialogue.h"
#include "platform/console.h"
#include "platform/registry.h"
#include "platform/rights.h"

int main() {
    return capsremap::main(capsremap::system_console(), capsremap::system_registry(), capsremap::is_admin);
}
