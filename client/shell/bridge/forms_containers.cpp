/*
 * Creates each container under shared ownership, then ties its callable properties to the methods
 * of that same object, so a call through a property and a direct call work on the same values.
 */
#include "client/shell/bridge/forms_containers.h"

std::shared_ptr<IOSFormsIntArray> IOSFormsIntArray::Array() {
    // Plain new, as std::make_shared cannot reach the private constructor. Binding follows,
    // because the weak callables need an existing shared owner.
    std::shared_ptr<IOSFormsIntArray> a(new IOSFormsIntArray());
    a->get = {a, &IOSFormsIntArray::Get};
    a->set = {a, &IOSFormsIntArray::Set};
    a->size = {a, &IOSFormsIntArray::Size};
    a->add = {a, &IOSFormsIntArray::Add};
    a->clear = {a, &IOSFormsIntArray::Clear};
    return a;
}

std::shared_ptr<IOSFormsStringArray> IOSFormsStringArray::Array() {
    std::shared_ptr<IOSFormsStringArray> a(new IOSFormsStringArray());
    a->get = {a, &IOSFormsStringArray::Get};
    a->set = {a, &IOSFormsStringArray::Set};
    a->size = {a, &IOSFormsStringArray::Size};
    a->add = {a, &IOSFormsStringArray::Add};
    a->clear = {a, &IOSFormsStringArray::Clear};
    a->setArray = {a, &IOSFormsStringArray::SetArray};
    return a;
}

std::shared_ptr<FormsStringDictionary> FormsStringDictionary::Dictionary() {
    std::shared_ptr<FormsStringDictionary> d(new FormsStringDictionary());
    d->get = {d, &FormsStringDictionary::Get};
    d->put = {d, &FormsStringDictionary::Put};
    return d;
}
