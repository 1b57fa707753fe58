/*
 * Keeps a search tree balanced by subtree size rather than by height. Insertion and removal
 * recurse down to the place of change, then correct the counts and try one rotation at each node
 * on the way back up, which is why each level stores the root its callee returns. The searches are
 * plain loops that follow compare and change nothing. Removal reuses insertion to merge the two
 * subtrees a node leaves behind.
 */
#include "client/core/btree.h"

#include "client/core/debug.h"

namespace {

inline int32_t count_of(const btree* n) {
    return n ? n->count : 0;
}

btree* btree_last(btree* n) {
    if (n)
        while (n->right) n = n->right;
    return n;
}

// Rotates right at n when its left side is larger and the rotation narrows the difference.
btree* balance_right(btree* n) {
    btree* l = n->left;
    int32_t lc = count_of(l), r = count_of(n->right);
    int32_t ll = count_of(l->left), lr = count_of(l->right);
    // The left term is the present difference, the right one the difference after the rotation.
    // With ll 1, lr 0 and r 0 it is 2 > 0, so it rotates; with ll 0, lr 1 and r 0 it is 2 > 2, so
    // a rotation would only mirror the imbalance and is skipped. n->left must not be null here.
    if (lc - r > 0 && lc - r > (lr + r + 1) - ll) {
        n->left = l->right;
        l->right = n;
        l->count = n->count;
        // n took over the middle subtree lr, so its count is rebuilt after l has inherited the old
        // total.
        n->count = lr + r + 1;
        l->right_rotated();
        return l;
    }
    return n;
}

btree* balance_left(btree* n) {
    btree* r = n->right;
    int32_t rc = count_of(r), l = count_of(n->left);
    int32_t rr = count_of(r->right), rl = count_of(r->left);
    if (rc - l > 0 && rc - l > (rl + l + 1) - rr) {
        n->right = r->left;
        r->left = n;
        r->count = n->count;
        n->count = rl + l + 1;
        r->left_rotated();
        return r;
    }
    return n;
}

} // namespace

btree* btree_put(btree* root, btree* node) {
    if (!root) return node;
    // Read before the recursion: a rotation further down may make node the root of a larger
    // subtree and change its count.
    int32_t added = node->count;
    int c = root->compare(node);
    if (c < 0) {
        root->left = btree_put(root->left, node);
        root->count += added;
        return balance_right(root);
    }
    if (c > 0) {
        root->right = btree_put(root->right, node);
        root->count += added;
        return balance_left(root);
    }
    RAISE_ASSERT("btree-put");
}

btree* btree_get(btree* root, btree* node) {
    if (!root) RAISE_ASSERT("btree-get");
    // The node is recognised by address; compare only steers the descent. Reaching null means it
    // is not in this tree.
    if (root == node) {
        btree* joined;
        if (node->left && node->right) {
            // the smaller side keeps its place, the other is inserted into it as a whole
            if (node->left->count <= node->right->count)
                joined = btree_put(node->left, node->right);
            else
                joined = btree_put(node->right, node->left);
        } else {
            joined = node->left ? node->left : node->right;
        }
        // Cleared only after the children have been joined, so the node can be inserted again as a
        // single one.
        node->left = node->right = nullptr;
        node->count = 1;
        return joined;
    }
    if (root->compare(node) < 0) {
        root->left = btree_get(root->left, node);
        root->count--;
        // The left side shrank, so only the right can now be too large; balance_left reads
        // root->right and needs it non-null.
        return root->right ? balance_left(root) : root;
    }
    root->right = btree_get(root->right, node);
    root->count--;
    return root->left ? balance_right(root) : root;
}

btree* btree_find(btree* root, const void* key) {
    btree* n = root;
    while (n) {
        int c = n->compare(key);
        if (c == 0) return n;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

btree* btree_find_ge(btree* root, const void* key) {
    if (!key) return btree_first(root);
    btree* best = nullptr;
    btree* n = root;
    while (n) {
        int c = n->compare(key);
        if (c == 0) return n;
        if (c < 0) {
            // This node is larger than the key, but a closer one may lie to its left. With 20
            // above 10 and 30, key 15 notes 20, goes to 10, then off the tree, and 20 is returned.
            best = n;
            n = n->left;
        } else {
            n = n->right;
        }
    }
    return best;
}

btree* btree_find_gt(btree* root, const void* key) {
    if (!key) return btree_first(root);
    btree* best = nullptr;
    btree* n = root;
    while (n) {
        int c = n->compare(key);
        // The successor is the smallest node on the right or, without a right side, the last node
        // where the descent turned left.
        if (c == 0) return n->right ? btree_first(n->right) : best;
        if (c < 0) {
            best = n;
            n = n->left;
        } else {
            n = n->right;
        }
    }
    return best;
}

btree* btree_find_lt(btree* root, const void* key) {
    if (!key) return btree_last(root);
    btree* best = nullptr;
    btree* n = root;
    while (n) {
        int c = n->compare(key);
        if (c == 0) return n->left ? btree_last(n->left) : best;
        if (c > 0) {
            best = n;
            n = n->right;
        } else {
            n = n->left;
        }
    }
    return best;
}

btree* btree_first(btree* root) {
    if (root)
        while (root->left) root = root->left;
    return root;
}
