#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <glib.h>

#include "platform/contacts/contacts_worker.h"
#include "platform/contacts/eds_address_book.h"

namespace contacts {

// The two address books of this platform as one sorted list: the desktop's (while its registry is
// open) and the contacts.json file. The list is made anew when either changed: a change notice of
// the desktop's books or a new file.
class AddressBooks : public IAddressBook {
public:
    explicit AddressBooks(std::string filePath) : file(std::move(filePath)) {}

    // Starts reading the desktop's books on context; onState hears what became of its registry.
    void StartDesktop(GMainContext* context, unsigned timeoutMs = 2000,
                      std::function<void(EdsAddressBook::State)> onState = {});
    void StopDesktop() { desktop.reset(); }
    EdsAddressBook* Desktop() const { return desktop.get(); }
    // Whether the file exists.
    bool HasFile() const;

    std::shared_ptr<const AddressBook> Current() override;

private:
    AddressBookFile file;
    std::unique_ptr<EdsAddressBook> desktop;
    std::shared_ptr<const AddressBook> fileBook, merged;
    uint64_t desktopChanges = 0;
    bool mergedDesktop = false;
};

} // namespace contacts
