/*
 * Merges the desktop's contacts with the file's into one sorted list and keeps that list until
 * either source changes. While the desktop is not open, the file's own list is handed out
 * unmerged.
 */
#include "platform/contacts/address_books.h"

#include <sys/stat.h>

namespace contacts {

void AddressBooks::StartDesktop(GMainContext* context, unsigned timeoutMs,
                                std::function<void(EdsAddressBook::State)> onState) {
    desktop = std::make_unique<EdsAddressBook>(context, timeoutMs);
    desktop->Start(std::move(onState));
}

bool AddressBooks::HasFile() const {
    struct stat st {};
    return stat(file.Path().c_str(), &st) == 0;
}

std::shared_ptr<const AddressBook> AddressBooks::Current() {
    std::shared_ptr<const AddressBook> now = file.Current();
    const bool open = desktop && desktop->GetState() == EdsAddressBook::State::Open;
    if (!open) {
        merged.reset();
        mergedDesktop = false;
        fileBook = now;
        return now;
    }
    // The file's book is compared by pointer: an unchanged file gives back the same object, so
    // another pointer means the list must be rebuilt.
    if (merged && mergedDesktop && now == fileBook && desktop->Changes() == desktopChanges) return merged;
    std::vector<Contact> list = desktop->Contacts();
    if (now) list.insert(list.end(), now->Contacts().begin(), now->Contacts().end());
    auto fresh = std::make_shared<AddressBook>();
    fresh->Assign(std::move(list));
    merged = std::move(fresh);
    mergedDesktop = true;
    fileBook = now;
    desktopChanges = desktop->Changes();
    return merged;
}

} // namespace contacts
