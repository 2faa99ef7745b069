// SPDX-License-Identifier: GPL-2.0
/*
 * A guest kernel that freezes, for the tests of the harness that tells a frozen emulator from a
 * program that hangs: loading it stops every CPU with its interrupts masked, for good. Nothing
 * runs after it, no timer fires, and the console falls silent, as when the emulator loses the
 * guest's wakeup.
 */
#include <linux/module.h>
#include <linux/stop_machine.h>

static int spin(void *unused)
{
	for (;;)
		cpu_relax();
	return 0;
}

static int __init freeze_init(void)
{
	return stop_machine(spin, NULL, NULL);
}

module_init(freeze_init);
MODULE_DESCRIPTION("Stops every CPU of the guest with its interrupts masked (a test's frozen kernel)");
MODULE_LICENSE("GPL");
