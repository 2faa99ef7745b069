// SPDX-License-Identifier: GPL-2.0
/*
 * A stand-in for the Raspberry Pi kernel's /dev/gpiomem, for the emulated boards' tests: a
 * character device whose mmap ignores the offset and maps the one page of the GPIO block.
 * Nothing else: no read, no write, no ioctl.
 *
 * With memory=1 it stands in for a block that no emulated board has, such as the RP1 window of a
 * Pi 5's /dev/gpiomem0: it maps size bytes of zeroed memory of its own instead, the same for every
 * process that maps it, so that a test can read back what a program wrote.
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/vmalloc.h>

static unsigned long base = 0x3f200000; /* BCM2836 GPIO block */
module_param(base, ulong, 0444);
MODULE_PARM_DESC(base, "physical address of the GPIO block");

static bool memory;
module_param(memory, bool, 0444);
MODULE_PARM_DESC(memory, "map memory of the module's own instead of the GPIO block");

static unsigned long size = 0x1000;
module_param(size, ulong, 0444);
MODULE_PARM_DESC(size, "bytes that a mapping may cover (memory=1 rounds them up to pages)");

static char *name = "gpiomem";
module_param(name, charp, 0444);
MODULE_PARM_DESC(name, "the device's name under /dev");

static void *window;

static int gpiomem_mmap(struct file *file, struct vm_area_struct *vma)
{
	unsigned long length = vma->vm_end - vma->vm_start;

	if (memory)
		return length > PAGE_ALIGN(size) ? -EINVAL :
						   remap_vmalloc_range(vma, window, 0);
	if (length > PAGE_SIZE)
		return -EINVAL;
	vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
	return io_remap_pfn_range(vma, vma->vm_start, base >> PAGE_SHIFT, length,
				  vma->vm_page_prot);
}

static const struct file_operations gpiomem_fops = {
	.owner = THIS_MODULE,
	.mmap = gpiomem_mmap,
};

static struct miscdevice gpiomem_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.fops = &gpiomem_fops,
	.mode = 0660,
};

static int __init gpiomem_init(void)
{
	int failed;

	if (memory) {
		window = vmalloc_user(PAGE_ALIGN(size));
		if (!window)
			return -ENOMEM;
	}
	gpiomem_device.name = name;
	failed = misc_register(&gpiomem_device);
	if (failed)
		vfree(window);
	return failed;
}

static void __exit gpiomem_exit(void)
{
	misc_deregister(&gpiomem_device);
	vfree(window);
}

module_init(gpiomem_init);
module_exit(gpiomem_exit);

MODULE_DESCRIPTION("Test stand-in for /dev/gpiomem");
MODULE_LICENSE("GPL");
