// A caller of the engine written in Go, through cgo and the static library, as the
// README shows it: engine_go ORIGIN KEY_HEX ROOT OBJECT_BASE. It updates, takes a second
// slot beside the first and prints "name=value" lines as tests/c/engine_c.c does; status
// 0 when the update installed the game and handed back slot 1.
package main

/*
#include <stdlib.h>
#include "orvane/engine.h"
*/
import "C"

import (
	"fmt"
	"os"
	"unsafe"
)

func update(origin, key, root, base string) (folder string, slot *C.orvane_slot, changed bool, err error) {
	var o C.orvane_options
	C.orvane_options_init(&o)
	texts := []*C.char{C.CString(origin), C.CString(key), C.CString(root), C.CString(base)}
	for _, t := range texts {
		defer C.free(unsafe.Pointer(t))
	}
	o.origin, o.key_hex, o.root, o.object_base = texts[0], texts[1], texts[2], texts[3]
	var r C.orvane_result
	defer C.orvane_result_free(&r)
	if C.orvane_update(&o, &slot, &r) != C.ORVANE_OK {
		return "", nil, false, fmt.Errorf("%s: %s", C.GoString(r.name), C.GoString(r.cause))
	}
	return C.GoString(r.folder), slot, r.changed != 0, nil
}

func main() {
	if len(os.Args) != 5 {
		os.Exit(2)
	}
	fmt.Printf("version=%s\n", C.GoString(C.orvane_version()))
	folder, slot, changed, err := update(os.Args[1], os.Args[2], os.Args[3], os.Args[4])
	if err != nil {
		fmt.Printf("update=%v\n", err)
		os.Exit(1)
	}
	defer C.orvane_slot_close(slot)
	fmt.Printf("update=ok\nfolder=%s\nchanged=%v\nslot=%d\n", folder, changed, C.orvane_slot_number(slot))
	if !changed || C.orvane_slot_number(slot) != 1 {
		os.Exit(1)
	}
}
