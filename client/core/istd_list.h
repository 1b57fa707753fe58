#pragma once

// Intrusive doubly linked list. Elements derive from istd::listElement<T> and know the list they
// are in; neither the list nor its elements allocate. An element is in at most one list and
// unlinks itself when destroyed; destroying a list unlinks (never deletes) what it still holds.
// Iterate from front() along goNext(); take goNext() first when removing the current element.
namespace istd {

template <class T>
class list;

template <class T>
class listElement {
    friend class list<T>;

public:
    listElement() = default;
    listElement(const listElement&) = delete;
    listElement& operator=(const listElement&) = delete;
    virtual ~listElement() {
        if (inList) inList->unlink(this);
    }

    istd::list<T>* getList() const { return inList; }
    T* goNext() const { return next ? static_cast<T*>(next) : nullptr; }
    T* goPrev() const { return prev ? static_cast<T*>(prev) : nullptr; }

private:
    istd::list<T>* inList = nullptr;
    listElement* prev = nullptr;
    listElement* next = nullptr;
};

template <class T>
class list {
    friend class listElement<T>;
    using Element = listElement<T>;

public:
    list() = default;
    list(const list&) = delete;
    list& operator=(const list&) = delete;
    virtual ~list() {
        while (head) unlink(head);
    }

    T* front() const { return head ? static_cast<T*>(head) : nullptr; }
    T* back() const { return tail ? static_cast<T*>(tail) : nullptr; }
    bool empty() const { return head == nullptr; }

    // Moves the element from whatever list it is in (this one included) to the tail.
    void push_back(T* element) {
        Element* e = element;
        if (e->inList) e->inList->unlink(e);
        e->inList = this;
        e->prev = tail;
        if (tail)
            tail->next = e;
        else
            head = e;
        tail = e;
    }

    // Moves the element from whatever list it is in (this one included) to the head.
    void push_front(T* element) {
        Element* e = element;
        if (e->inList) e->inList->unlink(e);
        e->inList = this;
        e->next = head;
        if (head)
            head->prev = e;
        else
            tail = e;
        head = e;
    }

    // Moves the element from whatever list it is in to just before `before`, an element of this list.
    void insert_before(T* element, T* before) {
        Element* e = element;
        Element* b = before;
        if (e == b) return;
        if (e->inList) e->inList->unlink(e);
        e->inList = this;
        e->next = b;
        e->prev = b->prev;
        if (b->prev)
            b->prev->next = e;
        else
            head = e;
        b->prev = e;
    }

    // Unlinks the element from the list it is in; an element in no list is left alone.
    void remove(T* element) {
        Element* e = element;
        if (e->inList) e->inList->unlink(e);
    }

private:
    void unlink(Element* e) {
        if (e->prev)
            e->prev->next = e->next;
        else
            head = e->next;
        if (e->next)
            e->next->prev = e->prev;
        else
            tail = e->prev;
        e->inList = nullptr;
        e->prev = e->next = nullptr;
    }

    Element* head = nullptr;
    Element* tail = nullptr;
};

} // namespace istd
